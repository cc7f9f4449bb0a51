#include "platform/process.hpp"
#include "updater/install/install.hpp"

namespace tamsel::updater {

// Once the new app is in place the replacement has succeeded, whether or not
// the old app can be removed; what stays is inside a work directory, which
// installation removes.
const std::string_view fallback_move_script =
    "mv -f \"$2\" \"$3\" && { mv -f \"$1\" \"$2\" || { mv -f \"$3\" \"$2\"; exit 1; }; } && { rm -rf \"$3\" || true; }";

// The elevation program (pkexec) asks the desktop's authentication agent and
// runs the moves as root; each path is an argument of its own, never part of
// the script's text.
std::expected<void, std::string> InstallOps::privileged_replace(const std::filesystem::path& new_app,
                                                                const std::filesystem::path& app,
                                                                const std::filesystem::path& backup) {
    if (!elevation_program) return std::unexpected(std::string("no program to ask for administrator rights"));
    auto status =
        platform::run_and_wait({elevation_program->string(), "/bin/sh", "-c", std::string(fallback_move_script), "sh",
                                new_app.string(), app.string(), backup.string()});
    if (!status) return std::unexpected(status.error());
    if (*status != 0) return std::unexpected("the privileged moves ended with status " + std::to_string(*status));
    return {};
}

}  // namespace tamsel::updater
