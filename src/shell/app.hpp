// @brief The running application: context, state registry, services and the backend behind them.
#pragma once

#include <any>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "config/context.hpp"
#include "shell/backend.hpp"

namespace tamsel::shell {

class App;

// A cheap, copyable reference to the running application, usable from any thread.
using AppHandle = std::shared_ptr<App>;

class Service {
public:
    virtual ~Service() = default;
    // Called once, in order of registration, while the application is built.
    virtual std::expected<void, std::string> initialize(App& app) = 0;
};

class App : public std::enable_shared_from_this<App> {
public:
    App(config::AppContext context, std::unique_ptr<Backend> backend)
        : context_(std::move(context)), backend_(std::move(backend)) {}

    AppHandle handle() { return shared_from_this(); }
    const config::AppContext& context() const { return context_; }
    const config::Config& config() const { return context_.config; }

    // The registry holds at most one value of each type. Values are added only
    // while the application is built and set up, before any other thread
    // starts, and are read-only afterwards; that is why it needs no lock.
    template <typename T>
    void manage(T value) {
        states_.try_emplace(typeid(T), std::make_shared<const T>(std::move(value)));
    }
    template <typename T>
    const T* try_state() const {
        auto it = states_.find(typeid(T));
        return it == states_.end() ? nullptr : static_cast<const T*>(it->second.get());
    }

    // Main thread.
    Window* window(std::string_view label) { return backend_->window(label); }
    std::expected<void, std::string> set_menu(const Menu& menu,
                                              std::function<void(const AppHandle&, const MenuEvent&)> on_event);
    std::expected<void, std::string> create_window(WindowSpec spec) { return backend_->create_window(std::move(spec)); }
    void open_externally(std::string_view address) { backend_->open_externally(address); }
    void on_link(std::function<void(const AppHandle&, std::string_view link)> handler);
    void enable_menu_item(std::string_view id, bool enabled) { backend_->enable_menu_item(id, enabled); }
    void repeat(std::chrono::milliseconds period, std::function<void(const AppHandle&)> tick);
    // Quits as Quit does, every page asked first; when the loop then ends,
    // `after` runs (in place of the process's end). A page that keeps the
    // window cancels it.
    void quit_then(std::function<void()> after);

    // Any thread.
    std::expected<void, std::string> run_on_main_thread(std::function<void()> job) {
        return backend_->run_on_main_thread(std::move(job));
    }
    // Runs `task` on a thread of its own, named `name` (15 bytes at most) from its start.
    void spawn(std::function<void()> task, const char* name) { backend_->spawn(std::move(task), name); }

    // Runs the loop on the main thread. The set-up hook runs once when the
    // loop is ready; if it fails, the process ends with status 101. When an
    // instance of the program runs already, `launch` goes to it instead.
    RunOutcome run(const Launch& launch = {});

private:
    friend class Builder;
    config::AppContext context_;
    std::unique_ptr<Backend> backend_;
    std::function<std::expected<void, std::string>(App&)> setup_;
    std::unordered_map<std::type_index, std::shared_ptr<const void>> states_;
    std::function<void()> after_quit_;  // main thread
};

// Collects services and the set-up hook, then builds the application.
class Builder {
public:
    Builder& service(std::unique_ptr<Service> service) {
        services_.push_back(std::move(service));
        return *this;
    }
    Builder& setup(std::function<std::expected<void, std::string>(App&)> hook) {
        setup_ = std::move(hook);
        return *this;
    }

    // Initialises the services in order of registration; the first error ends the build.
    std::expected<AppHandle, std::string> build(config::AppContext context, std::unique_ptr<Backend> backend);

private:
    std::vector<std::unique_ptr<Service>> services_;
    std::function<std::expected<void, std::string>(App&)> setup_;
};

}  // namespace tamsel::shell
