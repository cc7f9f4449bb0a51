// @brief A signed apt repository of Debian packages, made with Debian's tools, for package installs to update from.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::release {

// The file, beside the index, that holds the repository's public key.
inline constexpr std::string_view apt_key_file = "archive-key.asc";

// Makes or extends the flat repository in `directory` (served as static
// files, listed in a source as "Suites: ./"): copies `packages` into it,
// indexes every package there (apt-ftparchive packages), writes Release with
// their digests (apt-ftparchive release), signs it with the gpg key `key`
// of the user's keyring as InRelease and Release.gpg, and exports that key's
// public part to `apt_key_file`.
std::expected<void, std::string> make_apt_repository(const std::filesystem::path& directory,
                                                     std::span<const std::filesystem::path> packages,
                                                     std::string_view key);

}  // namespace tamsel::release
