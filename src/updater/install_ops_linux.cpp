#include <sys/stat.h>

#include "platform/process.hpp"
#include "updater/install.hpp"
#include "updater/privileged_script.hpp"

namespace tamsel::updater {

// pkexec asks the desktop's authentication agent and runs the moves as root;
// each path is an argument of its own, never part of the script's text.
std::expected<void, std::string> InstallOps::privileged_replace(const std::filesystem::path& new_app,
                                                                const std::filesystem::path& app,
                                                                const std::filesystem::path& backup) {
    auto pkexec = platform::find_on_path("pkexec");
    if (!pkexec) return std::unexpected(std::string("pkexec was not found on PATH"));
    auto status = platform::run_and_wait({pkexec->string(), "/bin/sh", "-c", std::string(fallback_move_script), "sh",
                                          new_app.string(), app.string(), backup.string()});
    if (!status) return std::unexpected(status.error());
    if (*status != 0) return std::unexpected("the privileged moves ended with status " + std::to_string(*status));
    return {};
}

// A directory made by our packaging carries the mark; a shared directory such
// as /usr/bin never does, so it can never be replaced whole.
bool InstallOps::is_application_directory(const std::filesystem::path& bundle) {
    struct stat info;
    const std::filesystem::path mark = bundle / application_directory_mark;
    return ::lstat(mark.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace tamsel::updater
