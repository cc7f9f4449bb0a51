/*
 * Wraps a Backend so that each callback handed to it holds only a weak reference and runs while
 * the App still exists. The set-up hook runs inside the loop's ready call, and Builder creates the
 * App as a shared object before the services initialise.
 */
#include "shell/app.hpp"

#include <utility>

#include "platform/process.hpp"

namespace tamsel::shell {

std::expected<void, std::string> App::set_menu(const Menu& menu,
                                               std::function<void(const AppHandle&, const MenuEvent&)> on_event) {
    // The callback gets a handle of its own with every event; holding a weak
    // reference keeps the application from owning itself.
    return backend_->set_menu(menu, [app = weak_from_this(), on_event = std::move(on_event)](const MenuEvent& event) {
        // Once the last handle is gone, menu events are dropped.
        if (auto handle = app.lock()) on_event(handle, event);
    });
}

RunOutcome App::run(const Launch& launch) {
    const RunOutcome outcome = backend_->run(
        [this] {
            if (!setup_) return;
            if (auto ok = setup_(*this); !ok) platform::fail_startup("Failed to setup app: " + ok.error());
        },
        launch);
    // The exchange clears the stored hook so it runs at most once. quit_then's kept callback
    // clears it too, so a quit that a page cancels leaves nothing to run at a later end of the
    // loop.
    if (auto after = std::exchange(after_quit_, nullptr)) after();
    return outcome;
}

void App::on_link(std::function<void(const AppHandle&, std::string_view link)> handler) {
    backend_->on_link([app = weak_from_this(), handler = std::move(handler)](std::string_view link) {
        if (auto handle = app.lock()) handler(handle, link);
    });
}

void App::repeat(std::chrono::milliseconds period, std::function<void(const AppHandle&)> tick) {
    backend_->repeat(period, [app = weak_from_this(), tick = std::move(tick)] {
        if (auto handle = app.lock()) tick(handle);
    });
}

void App::quit_then(std::function<void()> after) {
    after_quit_ = std::move(after);
    backend_->quit([this] { after_quit_ = nullptr; });
}

std::expected<AppHandle, std::string> Builder::build(config::AppContext context, std::unique_ptr<Backend> backend) {
    // make_shared gives the App an owner, which weak_from_this in the callbacks needs. The
    // builder's hook is moved out, so a second build gets none.
    auto app = std::make_shared<App>(std::move(context), std::move(backend));
    app->setup_ = std::move(setup_);
    for (auto& service : services_) {
        if (auto ok = service->initialize(*app); !ok) return std::unexpected(ok.error());
    }
    return app;
}

}  // namespace tamsel::shell
