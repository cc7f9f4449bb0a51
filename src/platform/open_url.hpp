// @brief Handing an address to the system's default application for it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

enum class OpenPlatform { macos, linux };

// The command that opens `url`: "/usr/bin/open -- URL" on macOS; on Linux
// "xdg-open URL", the program to be found on PATH.
std::vector<std::string> open_command(std::string_view url, OpenPlatform platform);

// Runs the command for this platform and waits for it. Succeeds when it
// started and exited with status 0; the error names the command otherwise.
std::expected<void, std::string> open_with_default_app(std::string_view url);

}  // namespace tamsel::platform
