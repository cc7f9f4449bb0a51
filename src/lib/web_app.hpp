// @brief Choosing the web application's address, and the set-up hook that opens the main window.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "config/config.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace tamsel::lib {

inline constexpr std::string_view main_window_label = "main";

// The web application's base address, registered once during set-up.
struct WebApp {
    url::Url base_url;
};

// `TAMSEL_APP_URL` when it holds an absolute URL, then the development address
// when any argument is exactly "--dev", then the configured production
// address. The error is the message the program stops with.
std::expected<url::Url, std::string> resolve_app_url(const std::optional<std::string>& app_url_variable,
                                                     std::span<const std::string> arguments,
                                                     const config::Config& config);

// Opens the page of the web app that `link` names (lib/links.hpp) in the
// main window, after the page there agreed to be left; another link opens nothing.
void open_link(const shell::AppHandle& app, std::string_view link);

// The set-up hook. Stops the program itself when no address is usable.
std::expected<void, std::string> setup(shell::App& app);

}  // namespace tamsel::lib
