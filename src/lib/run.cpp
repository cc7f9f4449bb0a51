/*
 * Takes a launch from its arguments to an exit status. The command line is parsed first, so usage
 * errors and --help end the process before any configuration is built. Next the application
 * context is built on a thread with a larger stack. Commands other than opening the window then
 * run through run_command, with no display. To open the window, the GTK backend and the shell app
 * are built with the opener and updater services and the setup function, and the app runs with the
 * launch's link and activation token. When another instance takes the launch, report_hand_over
 * says so on standard error.
 */
#include "lib/run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "config/context.hpp"
#include "config/embedded.hpp"
#include "lib/command_line.hpp"
#include "lib/opener.hpp"
#include "lib/self_install.hpp"
#include "lib/updater_service.hpp"
#include "lib/web_app.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/site_permissions.hpp"

namespace tamsel::lib {
namespace {

shell::gtk::BackendSettings backend_settings(const config::AppContext& context) {
    return {
        .application_id = context.config.identifier,
        .application_name = context.config.product_name,
        .version = context.package_info.version.to_string(),
        .description = context.package_info.description,
        .icon = context.default_window_icon,
    };
}

// What this launch hands to an instance that runs already: its link, and the
// token with which the desktop lets that instance's window come forward.
shell::Launch launch_of(const OpenWindow& open) {
    // The token starts empty. It is filled from the first of the two variables,
    // XDG_ACTIVATION_TOKEN first, that held a non-empty value at start.
    shell::Launch launch{open.link, std::nullopt};
    // GTK's libraries take these out of the environment before main runs.
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (auto token = platform::started_with_variable(variable); token && !token->empty()) {
            launch.activation_token = std::move(*token);
            break;
        }
    }
    return launch;
}

// A second launch says what it did: it asked; whether the window came to the
// front is the desktop's to decide. What it was asked to load instead of the
// running window's page is not loaded.
void report_hand_over(const shell::Launch& launch) {
    // This launch's --dev and TAMSEL_APP_URL do not reach the running instance, so the message
    // names whichever were given. With both it ends "TAMSEL_APP_URL and --dev were ignored."
    const bool dev = wants_development_address(platform::process_arguments());
    const bool app_url = std::getenv("TAMSEL_APP_URL") != nullptr;
    std::string said = fmt::format("Tamsel is already running: its window was asked to come to the front{}",
                                   launch.activation_token ? ", with this launch's activation token"
                                                           : " (the desktop may only mark it as asking for attention)");
    if (launch.link) said += fmt::format(", and to open {}", *launch.link);
    said += '.';
    if (dev || app_url) {
        said += fmt::format(" {} ignored.", dev && app_url ? "TAMSEL_APP_URL and --dev were"
                                            : app_url      ? "TAMSEL_APP_URL was"
                                                           : "--dev was");
    }
    fmt::print(stderr, "{}\n", said);
}

// The answers every site gets, forgotten: each asks again.
std::expected<std::string, std::string> reset_permissions(const std::string& identifier) {
    auto data = platform::user_data_directory();
    if (!data) return std::unexpected(std::string("the home directory is not known"));
    const std::filesystem::path file = *data / identifier / shell::permissions_file_name;
    std::error_code error;
    // With an error_code, remove reports a missing file as no error, so resetting twice still
    // succeeds and prints the message.
    std::filesystem::remove(file, error);
    if (error) return std::unexpected(fmt::format("cannot remove {}: {}", file.string(), error.message()));
    return fmt::format("Every site will ask again before it shows notifications ({} removed).",
                       file.string());
}

// The program's own commands: no display, no window, no other instance asked.
int run_command(const Command& command, const config::AppContext& context) {
    const config::Config& config = context.config;
    auto copy = running_copy();
    // Each branch below overwrites this value. --version and --reset-permissions are handled
    // before the running copy is checked, so they work wherever the program is.
    std::expected<std::string, std::string> outcome = std::unexpected(std::string());
    if (std::holds_alternative<VersionCommand>(command)) {
        outcome = fmt::format("{} {}", config.product_name, context.package_info.version.to_string());
    } else if (std::holds_alternative<ResetPermissionsCommand>(command)) {
        outcome = reset_permissions(config.identifier);
    } else if (!copy) {
        outcome = std::unexpected(copy.error());
    } else if (const auto* install = std::get_if<InstallCommand>(&command)) {
        updater::InstallOps ops;
        ops.elevation_program.reset();  // the user's own files: no administrator is asked
        outcome = install_copy(*copy, install->directory, config.identifier, config.product_name, ops);
    } else if (const auto* uninstall = std::get_if<UninstallCommand>(&command)) {
        outcome = uninstall_copy(*copy, config.identifier, config.product_name, uninstall->purge);
    }
    if (!outcome) {
        fmt::print(stderr, "tamsel_desktop: {}\n", outcome.error());
        return 1;
    }
    fmt::print("{}\n", *outcome);
    return 0;
}

}  // namespace

config::AppContext build_context_on_thread(
    const std::function<std::expected<config::AppContext, std::string>()>& build, std::size_t stack_size) {
    // Empty until the thread body assigns it. The three checks below separate a thread that never
    // started, a missing result, and a build that failed or threw.
    std::optional<std::expected<config::AppContext, std::string>> result;
    // The lambda captures by reference, so `result` is read only after run_on_thread has waited
    // for the thread.
    auto started = platform::run_on_thread("app-context", stack_size, [&] {
        try {
            result = build();
        } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
        }
    });
    if (!started) platform::fail_startup("unable to create thread with 8MiB stack: " + started.error());
    if (!result) platform::fail_startup("the creation of the application context ended without a result");
    if (!*result) platform::fail_startup("the creation of the application context panicked: " + result->error());
    return std::move(**result);
}

void run() {
    const auto arguments = platform::process_arguments();
    // The program's own path is dropped. An empty argument list gives an empty span, which parses
    // as OpenWindow.
    const Command command = parse_command_line(std::span(arguments).subspan(arguments.empty() ? 0 : 1));
    if (const auto* usage = std::get_if<UsageError>(&command)) {
        fmt::print(stderr, "tamsel_desktop: {}\n{}", usage->message, usage_text);
        platform::exit_process(2);
    }
    if (std::holds_alternative<HelpCommand>(command)) {
        fmt::print("{}", usage_text);
        platform::exit_process(0);
    }

    shell::Builder builder;
    builder.service(std::make_unique<OpenerService>());
    builder.service(std::make_unique<UpdaterService>());
    builder.setup(setup);

    // Built only after usage errors and --help have exited. Every command left needs it: --version
    // for the name and version, the others for the identifier.
    config::AppContext context = build_context_on_thread([] { return config::build_context(config::embedded_data()); });
    // run_command returns 0 or 1, which becomes the exit status.
    if (!std::holds_alternative<OpenWindow>(command)) platform::exit_process(run_command(command, context));
    const shell::Launch launch = launch_of(std::get<OpenWindow>(command));
    auto backend = shell::gtk::create_backend(backend_settings(context));
    if (!backend) platform::fail_startup("error while running the Tamsel app: " + backend.error());
    auto app = builder.build(std::move(context), std::move(*backend));
    if (!app) platform::fail_startup("error while running the Tamsel app: " + app.error());

    // Only a launch handed to a running instance prints a report. The process then exits with
    // status 0.
    if ((*app)->run(launch) == shell::RunOutcome::handed_to_running_instance) report_hand_over(launch);
    platform::exit_process(0);
}

}  // namespace tamsel::lib
