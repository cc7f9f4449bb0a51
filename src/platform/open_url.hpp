// @brief The macOS command that hands an address to the default application for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// "/usr/bin/open -- URL", run with its streams on the null device. Linux
// desktops are asked through GIO by the GTK backend instead.
std::vector<std::string> macos_open_command(std::string_view url);

}  // namespace tamsel::platform
