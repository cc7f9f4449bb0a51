/*
 * Answers the web view's two requests to go somewhere. A new window is always denied, and web and
 * mail addresses are passed to the system's default application through the Opener state. A
 * navigation in the window loads only the schemes the web view shows itself. With no Opener
 * registered, handing an address on does nothing.
 */
#include "lib/new_window.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/opener.hpp"

namespace tamsel::lib {
namespace {

void hand_to_system(const shell::AppHandle& app, const url::Url& address) {
    if (const Opener* opener = app->try_state<Opener>()) opener->open(address.href());
}

// What a web view loads itself, its own internal schemes included.
constexpr std::array<std::string_view, 8> shown_schemes{"http", "https", "file",       "data",
                                                        "blob", "about", "javascript", "webkit-pdfjs-viewer"};

}  // namespace

shell::NewWindowResponse on_new_window(const shell::AppHandle& app, const url::Url& address,
                                       const shell::WindowFeatures&) {
    const std::string_view scheme = address.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") hand_to_system(app, address);
    return shell::NewWindowResponse::deny;
}

shell::NavigationResponse on_navigation(const shell::AppHandle& app, const url::Url& address) {
    const std::string_view scheme = address.scheme();
    if (scheme == "mailto") {
        hand_to_system(app, address);
        return shell::NavigationResponse::deny;
    }
    // Any other scheme, such as tel, is denied and not handed on.
    return std::ranges::find(shown_schemes, scheme) != shown_schemes.end() ? shell::NavigationResponse::allow
                                                                           : shell::NavigationResponse::deny;
}

}  // namespace tamsel::lib
