// @brief File-system services the updater needs from the operating system.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tamsel::platform {

// The path the system reports for the running executable.
std::expected<std::filesystem::path, std::string> executable_path();

// Swaps two directory entries in one atomic step (renameat2 with
// RENAME_EXCHANGE here, renamex_np with RENAME_SWAP on macOS).
std::error_code exchange_paths(const std::filesystem::path& from, const std::filesystem::path& to);

// The user's temporary directory as the system reports it.
std::optional<std::filesystem::path> temp_directory();

// The user's home directory, when known.
std::optional<std::filesystem::path> home_directory();

}  // namespace tamsel::platform
