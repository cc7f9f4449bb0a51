#include "lib/web_app.hpp"

#include <algorithm>
#include <cstdlib>

#include "lib/background_update.hpp"
#include "lib/menu.hpp"
#include "lib/new_window.hpp"
#include "platform/process.hpp"
#include "url/unicode.hpp"

namespace tamsel::lib {
namespace {

// Fixed in the program; the configuration's own development address is not read.
constexpr std::string_view development_address = "http://localhost:5173";

std::optional<std::string> app_url_variable() {
    const char* value = std::getenv("TAMSEL_APP_URL");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::expected<url::Url, std::string> resolve_app_url(const std::optional<std::string>& app_url_variable,
                                                     std::span<const std::string> arguments,
                                                     const config::Config& config) {
    if (app_url_variable && url::is_valid_utf8(*app_url_variable)) {
        if (auto parsed = url::Url::parse(*app_url_variable)) return std::move(*parsed);
    }
    if (std::ranges::find(arguments, "--dev") != arguments.end()) {
        return std::move(*url::Url::parse(development_address));
    }
    if (config.frontend_dist) {
        if (const auto* address = std::get_if<url::Url>(&*config.frontend_dist)) return *address;
    }
    return std::unexpected(std::string("frontendDist must be the URL of the Tamsel web app"));
}

std::expected<void, std::string> setup(shell::App& app) {
    shell::AppHandle update_handle = app.handle();

    auto arguments = platform::process_arguments();
    auto base_url = resolve_app_url(app_url_variable(), arguments, app.config());
    if (!base_url) platform::fail_startup(base_url.error());
    app.manage(WebApp{*base_url});

    if (auto ok = app.set_menu(build_menu(app.config().product_name), on_menu); !ok) return ok;

    shell::WindowSpec window{
        .label = std::string(main_window_label),
        .url = *base_url,
        .title = app.config().product_name,
        .inner_size = {1440, 900},
        .min_inner_size = {960, 600},
        .devtools = false,
        // The window belongs to the application: its hooks must not keep it alive.
        .on_new_window =
            [weak = app.weak_from_this()](const url::Url& address, const shell::WindowFeatures& features) {
                auto handle = weak.lock();
                return handle ? on_new_window(handle, address, features) : shell::NewWindowResponse::deny;
            },
        .on_navigation =
            [weak = app.weak_from_this()](const url::Url& address) {
                auto handle = weak.lock();
                return handle ? on_navigation(handle, address) : shell::NavigationResponse::deny;
            },
        .remember_state = true,
    };
    if (auto ok = app.create_window(std::move(window)); !ok) return ok;

    app.spawn([handle = std::move(update_handle)] { update_in_background(handle); });
    return {};
}

}  // namespace tamsel::lib
