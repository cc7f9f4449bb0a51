// @brief What the program was asked to do by its command line: open the window, or one of its own commands.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tamsel::lib {

// Open the window; "--dev" is read where the address is chosen. `link`, when
// given, is the page to open: a link into the app (tamsel://open/...) or an
// address of the web app; it is judged where the address is known.
struct OpenWindow {
    std::optional<std::string> link;
};
struct InstallCommand {
    std::optional<std::filesystem::path> directory;  // default: ~/.local/opt/<identifier>
};
struct UninstallCommand {
    bool purge = false;  // the web data goes too
};
struct ResetPermissionsCommand {};
struct HelpCommand {};
struct VersionCommand {};
struct UsageError {
    std::string message;
};

using Command = std::variant<OpenWindow, InstallCommand, UninstallCommand, ResetPermissionsCommand, HelpCommand,
                             VersionCommand, UsageError>;

// `arguments` without the program's own path.
Command parse_command_line(std::span<const std::string> arguments);

// Whether the window is asked for the development address: any argument is exactly "--dev".
bool wants_development_address(std::span<const std::string> arguments);

// The usage lines, for --help and after a usage error.
extern const std::string_view usage_text;

}  // namespace tamsel::lib
