#include "platform/open_url.hpp"

namespace tamsel::platform {

std::vector<std::string> open_command(std::string_view url, OpenPlatform platform) {
    if (platform == OpenPlatform::macos) return {"/usr/bin/open", "--", std::string(url)};
    return {"xdg-open", std::string(url)};
}

}  // namespace tamsel::platform
