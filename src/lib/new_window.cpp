#include "lib/new_window.hpp"

#include "lib/opener.hpp"

namespace tamsel::lib {

shell::NewWindowResponse on_new_window(const shell::AppHandle& app, const url::Url& address,
                                       const shell::WindowFeatures&) {
    const std::string_view scheme = address.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        if (const Opener* opener = app->try_state<Opener>()) (void)opener->open(address.href());
    }
    return shell::NewWindowResponse::deny;
}

}  // namespace tamsel::lib
