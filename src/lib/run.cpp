#include "lib/run.hpp"

#include <exception>
#include <optional>

#include "config/context.hpp"
#include "config/embedded.hpp"
#include "lib/opener.hpp"
#include "lib/updater_service.hpp"
#include "lib/web_app.hpp"
#include "platform/open_url.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace tamsel::lib {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Builds the context on a thread of its own with a stack of a known size,
// 8 MiB, whatever the platform gives its main thread.
config::AppContext build_context_on_thread() {
    std::optional<std::expected<config::AppContext, std::string>> result;
    auto started = platform::run_on_thread("app-context", context_thread_stack, [&result] {
        try {
            result = config::build_context(config::embedded_data());
        } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
        }
    });
    if (!started) platform::fail_startup("unable to create thread with 8MiB stack: " + started.error());
    if (!*result) platform::fail_startup("the creation of the application context panicked: " + result->error());
    return std::move(**result);
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.service(std::make_unique<OpenerService>(platform::open_with_default_app));
    builder.service(std::make_unique<UpdaterService>());
    builder.setup(setup);

    config::AppContext context = build_context_on_thread();
    auto backend = shell::gtk::create_backend(context);
    if (!backend) platform::fail_startup("error while running the Tamsel app: " + backend.error());
    auto app = builder.build(std::move(context), std::move(*backend));
    if (!app) platform::fail_startup("error while running the Tamsel app: " + app.error());

    (*app)->run();
    platform::exit_process(0);
}

}  // namespace tamsel::lib
