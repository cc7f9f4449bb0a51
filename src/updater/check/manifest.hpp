// @brief The release manifest (ReleaseInfo) and its download entries (PlatformEntry).
#pragma once

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/json_reader.hpp"
#include "semver/semver.hpp"
#include "updater/check/rfc3339.hpp"
#include "updater/error/update_error.hpp"
#include "url/url.hpp"

namespace tamsel::updater {

// A delta from one earlier release to this one (see updater/delta.hpp).
struct DeltaEntry {
    semver::Version from;  // the release it applies to
    url::Url url;
    std::string signature;  // of the new release's canonical tree
};

struct PlatformEntry {
    url::Url url;
    std::string signature;
    // Optional; an entry that cannot be read is skipped, as the full archive serves all.
    std::vector<DeltaEntry> deltas = {};
};

// Per-platform form: entries by key. Single-platform form: one entry for every key.
using PlatformEntries = std::vector<std::pair<std::string, PlatformEntry>>;

struct ReleaseInfo {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::variant<PlatformEntries, PlatformEntry> platforms;
    // The share of installs offered the release, in percent: "rollout", 100 when absent.
    int rollout = 100;
};

// Reads a manifest value; errors are the "manifest refused" kind.
// `duplicates` are keys the manifest's text gave twice, anywhere in it; any
// one refuses it.
std::expected<ReleaseInfo, UpdateError> read_release(const json::Json& value,
                                                     std::span<const json::DuplicateKey> duplicates = {});

struct ChosenEntry {
    std::string key;  // the platform key that found it
    PlatformEntry entry;
};

// The first of `keys` that the release has an entry for.
std::expected<ChosenEntry, UpdateError> choose_entry(const ReleaseInfo& release, const std::vector<std::string>& keys);

// The manifest as the debug record shows it: version, notes, date and each
// platform's archive address.
std::string describe(const ReleaseInfo& release);

}  // namespace tamsel::updater

// Formatted only when a record is written.
template <>
struct fmt::formatter<tamsel::updater::ReleaseInfo> : fmt::formatter<std::string_view> {
    auto format(const tamsel::updater::ReleaseInfo& release, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(tamsel::updater::describe(release), context);
    }
};
