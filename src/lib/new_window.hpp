// @brief Addresses the window does not show itself: new-window requests, and links to mail and other programs.
#pragma once

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace tamsel::lib {

// Hands http, https and mailto addresses to the default application; refuses
// every request, so the program never has a second window.
shell::NewWindowResponse on_new_window(const shell::AppHandle& app, const url::Url& address,
                                       const shell::WindowFeatures& features);

// A page loading an address in the window: mailto goes to the mail program,
// as from a new-window request, and the page stays; addresses of other
// programs (tel, custom schemes) do nothing; what a web view shows loads.
shell::NavigationResponse on_navigation(const shell::AppHandle& app, const url::Url& address);

}  // namespace tamsel::lib
