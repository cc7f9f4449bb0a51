/*
 * Builds the macOS open arguments; the -- keeps a URL starting with - from being read as an
 * option.
 */
#include "platform/open_url.hpp"

namespace tamsel::platform {

std::vector<std::string> macos_open_command(std::string_view url) { return {"/usr/bin/open", "--", std::string(url)}; }

}  // namespace tamsel::platform
