// @brief Writing the release manifest: a new one, or one more platform for the release an existing one announces.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.hpp"

namespace tamsel::release {

struct ManifestEntry {
    std::string platform;   // "linux-x86_64-app"
    std::string url;        // where the archive is published
    std::string signature;  // the .sig file's text
};

// A delta made by `tamsel-release delta`, and where it is published.
struct ManifestDelta {
    std::string url;
    std::string signature;  // its .sig file's text
};

struct ManifestOptions {
    std::optional<std::string> version;  // default: the version the signature names
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339; default: now
    bool allow_downgrade = false;
    std::optional<int> rollout;  // percent; absent keeps what the manifest says (100 when new)
    std::vector<ManifestDelta> deltas = {};
};

// The manifest with `entry` in it. An `existing` manifest for the same
// version gains the entry (or has it replaced); one for another version is
// replaced by a new manifest, which must announce a newer version unless a
// downgrade is allowed. Refuses a signature whose version differs from the
// manifest's, or that names none. The result is read back with the
// program's own manifest reader before it is returned. A delta must be signed
// for the manifest's version and the entry's platform; it is listed under the
// version it applies to.
std::expected<json::Json, std::string> write_manifest(const std::optional<json::Json>& existing,
                                                      const ManifestEntry& entry, const ManifestOptions& options);

}  // namespace tamsel::release
