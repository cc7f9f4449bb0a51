/*
 * The -- ends open's options, so a URL starting with - is not read as one.
 */
#include "platform/macos/open_command.hpp"

namespace tamsel::platform::macos {

std::vector<std::string> open_command(std::string_view url) { return {"/usr/bin/open", "--", std::string(url)}; }

}  // namespace tamsel::platform::macos
