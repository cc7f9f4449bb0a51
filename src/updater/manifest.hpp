// @brief The release manifest (ReleaseInfo) and its download entries (PlatformEntry).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/json_reader.hpp"
#include "updater/rfc3339.hpp"
#include "updater/semver.hpp"
#include "updater/update_error.hpp"
#include "url/url.hpp"

namespace tamsel::updater {

struct PlatformEntry {
    url::Url url;
    std::string signature;
};

// Per-platform form: entries by key. Single-platform form: one entry for every key.
using PlatformEntries = std::vector<std::pair<std::string, PlatformEntry>>;

struct ReleaseInfo {
    Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::variant<PlatformEntries, PlatformEntry> platforms;
};

// Reads a manifest value; errors are the "manifest refused" kind. `duplicate`
// is a key the manifest's text gave twice, anywhere in it, which refuses it.
std::expected<ReleaseInfo, UpdateError> read_release(const json::Json& value,
                                                     const std::optional<json::DuplicateKey>& duplicate = {});

// The first of `keys` that the release has an entry for.
std::expected<PlatformEntry, UpdateError> choose_entry(const ReleaseInfo& release,
                                                       const std::vector<std::string>& keys);

}  // namespace tamsel::updater
