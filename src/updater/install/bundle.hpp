// @brief The starting executable, recorded before main runs, and the application bundle derived from it.
#pragma once

#include <expected>
#include <filesystem>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// The executable the process started from, recorded once when the process
// starts: refused when it or a directory above it is a symbolic link,
// otherwise made canonical.
const std::expected<std::filesystem::path, UpdateError>& starting_executable();

// The check a reported executable path goes through before it is recorded.
std::expected<std::filesystem::path, UpdateError> record_executable(const std::filesystem::path& reported);

// The installed bundle: the parent of the parent of the executable's directory
// when that directory's text contains "Contents/MacOS", else the directory itself.
std::expected<std::filesystem::path, UpdateError> bundle_path_for(const std::filesystem::path& executable);

}  // namespace tamsel::updater
