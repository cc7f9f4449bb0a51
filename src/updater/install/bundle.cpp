/*
 * Records the canonical starting executable once, before main, and derives the installed bundle
 * from an executable path. record_executable checks every prefix of the absolute path for a
 * symbolic link and then canonicalises it. starting_executable hands back that stored result,
 * including its error. bundle_path_for climbs out of a macOS Contents/MacOS layout, or else takes
 * the executable's directory.
 */
#include "updater/install/bundle.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace tamsel::updater {
namespace {

// Recorded during static initialisation, before main, so that a later change
// of the file system cannot change what counts as the starting executable.
const std::expected<std::filesystem::path, UpdateError> recorded = [] {
    auto reported = platform::executable_path();
    if (!reported)
        return std::expected<std::filesystem::path, UpdateError>(std::unexpected(UpdateError::io(reported.error())));
    return record_executable(*reported);
}();

}  // namespace

const std::expected<std::filesystem::path, UpdateError>& starting_executable() { return recorded; }

std::expected<std::filesystem::path, UpdateError> record_executable(const std::filesystem::path& reported) {
    // A relative path is resolved against the working directory at the moment of the call.
    const std::filesystem::path absolute = reported.is_absolute() ? reported : std::filesystem::absolute(reported);
    std::filesystem::path prefix;
    for (const auto& part : absolute) {
        prefix /= part;
        std::error_code error;
        // A prefix that cannot be read or does not exist is not a link here; such a path fails at
        // canonical below instead.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(prefix, error))) {
            return std::unexpected(
                UpdateError::io(fmt::format("the executable path {} contains a symbolic link", reported.string()),
                                std::make_error_code(std::errc::invalid_argument)));
        }
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(absolute, error);
    if (error) {
        return std::unexpected(UpdateError::io(fmt::format("{}: {}", reported.string(), error.message()), error));
    }
    return canonical;
}

std::expected<std::filesystem::path, UpdateError> bundle_path_for(const std::filesystem::path& executable) {
    // Refuses a path with no parent and a root, whose parent is itself.
    if (!executable.has_parent_path() || executable.parent_path() == executable) {
        return std::unexpected(UpdateError::bundle_path());
    }
    std::filesystem::path directory = executable.parent_path();
    // This is a substring test on the whole directory text. For
    // /Applications/Tamsel.app/Contents/MacOS/tamsel it gives /Applications/Tamsel.app.
    if (directory.string().find("Contents/MacOS") == std::string::npos) return directory;
    const std::filesystem::path contents = directory.parent_path();
    // Refused when the executable's directory or the one above it is a bare root, with nothing
    // above it to be a bundle.
    if (directory.relative_path().empty() || contents.relative_path().empty()) {
        return std::unexpected(UpdateError::bundle_path());
    }
    return contents.parent_path();
}

}  // namespace tamsel::updater
