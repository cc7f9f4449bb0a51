// @brief A Debian package of an application directory, for a system-wide install that the package manager owns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"

namespace tamsel::release {

// Packs the application directory `app` with dpkg-deb into
// "<package>_<version>_<arch>.deb" (or `out`): the program in
// /opt/<identifier>/ without the updater's mark, so that the package
// manager alone replaces it; the entry, icons and metainfo under /usr/share.
// Depends comes from the program's linked libraries (dpkg-shlibdeps); the
// maintainer and description from `config`. With `time` (SOURCE_DATE_EPOCH)
// the same input gives the same bytes. Yields the package's path.
// Where the package's updates come from: a flat apt repository (made by
// make_apt_repository) and the armored public key that signs it.
struct AptSource {
    std::string url;
    std::string public_key;
};

// With `apt`, the package carries the key in /usr/share/keyrings, and its
// first installation writes a deb822 source for the repository in
// /etc/apt/sources.list.d, so that the system's updates bring the next
// release; a purge removes it, and a source the administrator removed stays
// removed on upgrades. The source is written by the package's scripts rather
// than shipped, as sources belong to the administrator.
std::expected<std::filesystem::path, std::string> make_deb(const std::filesystem::path& app,
                                                           const config::Config& config,
                                                           const std::optional<std::filesystem::path>& out,
                                                           std::optional<std::int64_t> time,
                                                           const std::optional<AptSource>& apt = std::nullopt);

// The Debian version of a semantic version: a pre-release sorts before its
// release, so its "-" becomes "~".
std::string debian_version(std::string_view semantic_version);

}  // namespace tamsel::release
