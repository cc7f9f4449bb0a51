// @brief The command that hands an address to the default application for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::macos {

// "/usr/bin/open -- URL", run with its streams on the null device.
std::vector<std::string> open_command(std::string_view url);

}  // namespace tamsel::platform::macos
