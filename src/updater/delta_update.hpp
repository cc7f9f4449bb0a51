// @brief An update from a delta against the installed directory; whatever fails leaves the full archive to do it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/update_error.hpp"

namespace tamsel::updater {

// The fields a delta's trusted comment binds it with.
inline constexpr std::string_view delta_from_field = "delta-from:";
inline constexpr std::string_view delta_platform_field = "platform:";
inline constexpr std::string_view delta_base_field = "base:";

// Installs the announced release from the delta that `update` lists for the
// running one. The installed directory's canonical tree must be the base the
// delta names (its digest in the signature's trusted comment); the delta is
// downloaded and applied, and the tree it gives is verified with the
// compiled-in key, the announced version, the running version as the one it
// was made from and the platform, before anything is unpacked. Then it is
// installed as a full release is. The error says which step failed; nothing
// is changed by one.
std::expected<void, UpdateError> install_from_delta(const PendingUpdate& update, InstallOps& ops);

// The first half of it: the new release's canonical tree, rebuilt and verified.
std::expected<std::vector<unsigned char>, UpdateError> rebuild_from_delta(const PendingUpdate& update);

// The digest of a canonical tree, as a delta's trusted comment names it:
// BLAKE2b-256 in lower-case hexadecimal.
std::string tree_digest(std::span<const unsigned char> canonical);

}  // namespace tamsel::updater
