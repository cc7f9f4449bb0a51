// @brief Writing the release manifest: a new one, or one more platform for the release an existing one announces.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/json_reader.hpp"

namespace tamsel::release {

struct ManifestEntry {
    std::string platform;   // "linux-x86_64-app"
    std::string url;        // where the archive is published
    std::string signature;  // the .sig file's text
};

struct ManifestOptions {
    std::optional<std::string> version;  // default: the version the signature names
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339; default: now
    bool allow_downgrade = false;
};

// The manifest with `entry` in it. An `existing` manifest for the same
// version gains the entry (or has it replaced); one for another version is
// replaced by a new manifest, which must announce a newer version unless a
// downgrade is allowed. Refuses a signature whose version differs from the
// manifest's, or that names none. The result is read back with the
// program's own manifest reader before it is returned.
std::expected<json::Json, std::string> write_manifest(const std::optional<json::Json>& existing,
                                                      const ManifestEntry& entry, const ManifestOptions& options);

}  // namespace tamsel::release
