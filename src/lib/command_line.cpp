/*
 * Turns the program's arguments, without its own path, into one Command. The first argument picks
 * --install, --uninstall or a command word that must stand alone; anything else is read as a
 * request to open the window with at most one link. A word that fits none of these becomes a
 * UsageError that names it, and usage_text is printed for --help and after such an error.
 */
#include "lib/command_line.hpp"

#include <algorithm>

namespace tamsel::lib {

const std::string_view usage_text =
    "usage: tamsel_desktop [--dev] [LINK]          open the window (--dev: on http://localhost:5173), on LINK:\n"
    "                                              tamsel://open/PATH, or an address of the web app\n"
    "       tamsel_desktop --install [DIR]         install this copy for you (default ~/.local/opt/<id>)\n"
    "       tamsel_desktop --uninstall [--purge]   remove this installed copy (--purge: and your web data)\n"
    "       tamsel_desktop --reset-permissions     make every site ask again before it shows notifications\n"
    "       tamsel_desktop --help | --version\n"
    "Exit status: 0 when done, 1 when --install, --uninstall or --reset-permissions fails, 2 for a usage error,\n"
    "101 when the window cannot start.\n";

bool wants_development_address(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, "--dev") != arguments.end();
}

Command parse_command_line(std::span<const std::string> arguments) {
    if (arguments.empty()) return OpenWindow{};
    const std::string& first = arguments.front();
    const auto rest = arguments.subspan(1);
    auto unexpected = [](const std::string& argument) {
        return UsageError{argument.starts_with('-') ? "unknown option `" + argument + "`"
                                                    : "unexpected argument `" + argument + "`"};
    };
    if (first == "--install") {
        // --install takes at most one directory, and it may not start with '-'. For example,
        // `--install a b` reports `b`, and `--install -x` reports `-x` as an unknown option.
        if (rest.size() > 1 || (rest.size() == 1 && rest.front().starts_with('-'))) {
            return unexpected(rest.back());
        }
        return InstallCommand{rest.empty() ? std::nullopt : std::optional<std::filesystem::path>(rest.front())};
    }
    if (first == "--uninstall") {
        // Only a single `--purge` may follow, so `--uninstall x` reports `x` as an unexpected
        // argument.
        if (rest.size() > 1 || (rest.size() == 1 && rest.front() != "--purge")) return unexpected(rest.back());
        return UninstallCommand{rest.size() == 1};
    }
    // These words count only when alone. With anything after them they fall to the loop below,
    // where their leading '-' makes them an unknown option.
    if (arguments.size() == 1 && first == "--reset-permissions") return ResetPermissionsCommand{};
    if (arguments.size() == 1 && (first == "--help" || first == "-h")) return HelpCommand{};
    if (arguments.size() == 1 && first == "--version") return VersionCommand{};
    OpenWindow open;
    for (const std::string& argument : arguments) {
        if (argument == "--dev") continue;
        // A second link is refused as well: `a b` reports `b`. --dev may appear anywhere, any
        // number of times.
        if (argument.starts_with('-') || open.link) return unexpected(argument);
        open.link = argument;
    }
    return open;
}

}  // namespace tamsel::lib
