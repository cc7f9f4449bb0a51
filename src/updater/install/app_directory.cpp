/*
 * Decides whether a directory is a complete application that the updater may replace.
 * check_application first requires the named program as a regular file with the owner's execute
 * bit, then the mark file, and its error names the first one missing. has_application_mark tests
 * the mark alone. Both use the same lstat-based test, so a symbolic link counts as absent even
 * when it points at a regular file.
 */
#include "updater/install/app_directory.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace tamsel::updater {
namespace {

// Without following a final symbolic link: a link is not the file itself.
bool is_regular_file(const std::filesystem::path& path, mode_t& mode) {
    struct stat info;
    // On a failed lstat, a link or any other file type, false is returned and `mode` is left as
    // the caller set it.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    mode = info.st_mode;
    return true;
}

}  // namespace

bool has_application_mark(const std::filesystem::path& directory) {
    mode_t mode = 0;
    return is_regular_file(directory / application_directory_mark, mode);
}

std::expected<void, UpdateError> check_application(const std::filesystem::path& directory,
                                                   const std::filesystem::path& program) {
    mode_t mode = 0;
    // An empty program is refused before any lookup. Only the owner's execute bit is tested, not
    // the group's or others'.
    if (program.empty() || !is_regular_file(directory / program, mode) || (mode & S_IXUSR) == 0) {
        return std::unexpected(UpdateError::incomplete_release(
            fmt::format("it has no program `{}` (a regular file with its execute bit)", program.string())));
    }
    if (!has_application_mark(directory)) {
        return std::unexpected(UpdateError::incomplete_release(
            fmt::format("it has no `{}` mark (a regular file)", application_directory_mark)));
    }
    return {};
}

}  // namespace tamsel::updater
