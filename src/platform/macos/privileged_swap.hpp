// @brief The privileged replacement: the shell command run as root, and the
// AppleScript that asks for administrator rights to run it.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::platform::macos {

// A JavaScript for Automation program that swaps argv[0] and argv[1] in one
// step and prints "swapped", or "failed".
extern const std::string_view swap_script;

// One single-quoted shell word: the bytes taken as UTF-8 (invalid sequences
// replaced by U+FFFD), each ' written as '\'', the whole in single quotes.
std::string shell_word(std::string_view value);

// Swaps the new app in with osascript, falls back to moving with restore, and
// ends with status 1 when the swap script did not run.
std::string privileged_shell_command(std::string_view new_app, std::string_view app, std::string_view backup);

// `do shell script "<command>" with administrator privileges`, the command as
// an AppleScript string literal.
std::string privileged_applescript(std::string_view new_app, std::string_view app, std::string_view backup);

}  // namespace tamsel::platform::macos
