/*
 * Restarts the program from the executable it started from, reopening the page the window shows.
 */
#include "lib/restart.hpp"

#include <unistd.h>

#include "lib/command_line.hpp"
#include "lib/web_app.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "updater/install/bundle.hpp"

namespace tamsel::lib {

void restart_to_update(const shell::AppHandle& app) {
    const WebApp* web_app = app->try_state<WebApp>();
    const shell::Window* window = app->window(main_window_label);
    const auto& program = updater::starting_executable();
    if (web_app == nullptr || window == nullptr || !program) return;
    // Checked now, while the window is still there to stay in.
    if (::access(program->c_str(), X_OK) != 0) {
        log::error("not restarting: {} cannot be started", program->string());
        return;
    }
    url::Url page = web_app->base_url;
    // The shown address is used only when it has the web app's origin; otherwise the base address
    // is passed.
    if (auto shown = window->current_address(); shown && shown->origin() == page.origin()) page = std::move(*shown);

    std::vector<std::string> argv{program->string()};
    // --dev is passed on so the new process chooses the same address. The page goes last, where
    // the command line reads it as the link.
    if (wants_development_address(platform::process_arguments())) argv.emplace_back("--dev");
    argv.push_back(page.href());
    app->quit_then([argv = std::move(argv)] {
        log::debug("restarting on {}", argv.back());
        // The value logged is what replace_process returned, shown as the reason the restart
        // failed.
        log::error("not restarting: {}", platform::replace_process(argv));
    });
}

}  // namespace tamsel::lib
