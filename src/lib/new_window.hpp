// @brief The answer to a page's request for a new window: web and mail addresses go to the system.
#pragma once

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace tamsel::lib {

// Hands http, https and mailto addresses to the default application and waits
// for it; refuses every request, so the program never has a second window.
shell::NewWindowResponse on_new_window(const shell::AppHandle& app, const url::Url& address,
                                       const shell::WindowFeatures& features);

}  // namespace tamsel::lib
