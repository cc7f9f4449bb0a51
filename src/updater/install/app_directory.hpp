// @brief What makes a directory a complete application the updater may replace: its program and its mark.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// The file our packaging puts in an application directory; only a directory
// that holds it may be replaced, so a shared one such as /usr/bin never is.
inline constexpr std::string_view application_directory_mark = "tamsel-app-dir";

// Whether `directory` holds the mark as a regular file.
bool has_application_mark(const std::filesystem::path& directory);

// A complete application: `program` (relative to `directory`) a regular file
// with its execute bit, and the mark a regular file. The error names what is
// missing.
std::expected<void, UpdateError> check_application(const std::filesystem::path& directory,
                                                   const std::filesystem::path& program);

}  // namespace tamsel::updater
