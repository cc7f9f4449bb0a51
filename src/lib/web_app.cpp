/*
 * Sets up the web application's main window. setup picks the base address, registers it as WebApp
 * state, turns a link given on the command line into the first page, installs the menu and the
 * link handler, creates the window, and starts background updates. open_link depends on the window
 * and the WebApp state that setup registered, and the window's hooks and the update callback hold
 * only weak handles to the application.
 */
#include "lib/web_app.hpp"

#include <cstdlib>

#include "lib/background_update.hpp"
#include "lib/command_line.hpp"
#include "lib/links.hpp"
#include "lib/menu.hpp"
#include "lib/new_window.hpp"
#include "lib/restart.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "url/unicode.hpp"

namespace tamsel::lib {
namespace {

// Fixed in the program; the configuration's own development address is not read.
constexpr std::string_view development_address = "http://localhost:5173";

// The page a link opens, when it opens one; why not goes to the diagnostics.
std::optional<url::Url> page_of(std::string_view link, const url::Url& base, const config::Config& config) {
    // page_for_link decides against the base address and the bundle's URL schemes; on refusal its
    // error text is only logged.
    auto page = page_for_link(link, base, config.bundle.url_schemes);
    if (page) return std::move(*page);
    // The link is cut to its first 200 characters so that a very long link cannot flood the
    // diagnostics.
    log::debug("not opening the link {}: {}", link.substr(0, 200), page.error());
    return std::nullopt;
}

std::optional<std::string> app_url_variable() {
    const char* value = std::getenv("TAMSEL_APP_URL");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::expected<url::Url, std::string> resolve_app_url(const std::optional<std::string>& app_url_variable,
                                                     std::span<const std::string> arguments,
                                                     const config::Config& config) {
    // A variable that is not valid UTF-8 or does not parse is ignored, not an error: resolution
    // falls through to "--dev" and then the configuration.
    if (app_url_variable && url::is_valid_utf8(*app_url_variable)) {
        if (auto parsed = url::Url::parse(*app_url_variable)) return std::move(*parsed);
    }
    if (wants_development_address(arguments)) {
        return std::move(*url::Url::parse(development_address));
    }
    if (config.frontend_dist) {
        // Only the URL alternative of frontendDist counts; any other alternative ends in the error
        // below.
        if (const auto* address = std::get_if<url::Url>(&*config.frontend_dist)) return *address;
    }
    return std::unexpected(std::string("frontendDist must be the URL of the Tamsel web app"));
}

void open_link(const shell::AppHandle& app, std::string_view link) {
    shell::Window* window = app->window(main_window_label);
    const WebApp* web_app = app->try_state<WebApp>();
    // A link that arrives before setup has registered the window and the WebApp state is dropped
    // without a word.
    if (window == nullptr || web_app == nullptr) return;
    // Whether the navigation happens is left to the window; its result is discarded.
    if (auto page = page_of(link, web_app->base_url, app->config())) (void)window->navigate(*page);
}

std::expected<void, std::string> setup(shell::App& app) {
    shell::AppHandle update_handle = app.handle();

    auto arguments = platform::process_arguments();
    auto base_url = resolve_app_url(app_url_variable(), arguments, app.config());
    // fail_startup stops the program, so WebApp below is only registered with a usable address.
    if (!base_url) platform::fail_startup(base_url.error());
    app.manage(WebApp{*base_url});
    // A program started with a link opens on its page; later links come from later launches.
    url::Url first_page = *base_url;
    // Argument zero is skipped; the guard keeps an empty list from asking subspan for a start past
    // its end.
    const Command command = parse_command_line(std::span(arguments).subspan(arguments.empty() ? 0 : 1));
    // Only an OpenWindow command with a link changes the first page; a link that page_of refuses
    // leaves it at the base address.
    if (const auto* open = std::get_if<OpenWindow>(&command); open && open->link) {
        if (auto page = page_of(*open->link, *base_url, app.config())) first_page = std::move(*page);
    }
    app.on_link(open_link);

    // A menu failure ends setup before any window is made.
    if (auto ok = app.set_menu(build_menu(app.config().product_name), on_menu); !ok) return ok;

    shell::WindowSpec window{
        .label = std::string(main_window_label),
        .url = first_page,
        .title = app.config().product_name,
        .inner_size = {1440, 900},
        .min_inner_size = {960, 600},
        .devtools = false,
        // The window belongs to the application: its hooks must not keep it alive.
        .on_new_window =
            [weak = app.weak_from_this()](const url::Url& address, const shell::WindowFeatures& features) {
                auto handle = weak.lock();
                // Once the application is gone, every new-window request is denied.
                return handle ? on_new_window(handle, address, features) : shell::NewWindowResponse::deny;
            },
        .on_navigation =
            [weak = app.weak_from_this()](const url::Url& address) {
                auto handle = weak.lock();
                // Likewise, navigation is denied once the application is gone.
                return handle ? on_navigation(handle, address) : shell::NavigationResponse::deny;
            },
        .remember_state = true,
    };
    if (auto ok = app.create_window(std::move(window)); !ok) return ok;

    // The item appears once a newer release is on disk; the person chooses when to take it.
    start_background_updates(update_handle, [weak = app.weak_from_this()](const std::string&) {
        // The callback's text argument is unused; it only enables the restart item, and does
        // nothing after the application has gone.
        if (auto handle = weak.lock()) handle->enable_menu_item(restart_to_update_id, true);
    });
    return {};
}

}  // namespace tamsel::lib
