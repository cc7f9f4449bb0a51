/*
 * Turns a parsed manifest into a ReleaseInfo, picks the platform entry for this build, and renders
 * a release for the debug record. read_release first checks every top-level member and its type
 * through ObjectReader, with null treated as absent; it then reads each platform entry, then the
 * version, then the date, and, when there is no `platforms` object, the single-platform `url` and
 * `signature`. An unreadable platform entry refuses the whole manifest, while an unreadable delta
 * is only logged and left out. choose_entry tries the keys in the caller's order, and describe
 * feeds the fmt formatter.
 */
#include "updater/check/manifest.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "json/object_reader.hpp"
#include "log/log.hpp"

namespace tamsel::updater {
namespace {

using json::Json;

UpdateError refused(std::string message) { return UpdateError::manifest(std::move(message)); }

// Error texts name `key`, so a refusal says which member held the bad address.
std::expected<url::Url, std::string> read_url(const Json& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected(json::type_error(key, value, "a URL string"));
    auto parsed = url::Url::parse(value.get_ref<const std::string&>());
    if (!parsed) return std::unexpected(fmt::format("invalid value for `{}`: {}", key, url::message(parsed.error())));
    return std::move(*parsed);
}

// Reads a URL member into `target`.
json::MemberReader url_into(std::string_view key, std::optional<url::Url>& target) {
    // The reader stores into the caller's optional by reference, so it must run while that
    // optional is alive, within the same ObjectReader chain.
    return [key, &target](const Json& value) -> std::expected<void, std::string> {
        auto parsed = read_url(value, key);
        if (!parsed) return std::unexpected(parsed.error());
        target = std::move(*parsed);
        return {};
    };
}

// The deltas of a platform entry, keyed by the release each applies to.
// What cannot be read is left out: the full archive serves every install.
std::vector<DeltaEntry> read_deltas(const Json& value, std::string_view platform) {
    std::vector<DeltaEntry> deltas;
    // A malformed `deltas` member costs only the deltas: the entry itself still stands.
    if (!value.is_object()) {
        log::debug("ignoring the deltas of {}: {}", platform, json::type_error("deltas", value, "an object"));
        return deltas;
    }
    for (const auto& [from, entry] : value.items()) {
        // The key is the release the delta applies to; "v1.2.0" and "1.2.0" both read as 1.2.0.
        auto version = semver::Version::parse(semver::without_leading_v(from));
        std::optional<url::Url> address;
        std::string signature;
        // A key that is not a version skips reading its entry, and the version's parse error is
        // what gets logged.
        auto read = version ? json::ObjectReader(entry, {}, {}, from)
                                  .required({"url"}, url_into("url", address))
                                  .required({"signature"}, signature)
                                  .result()
                            : std::unexpected(version.error());
        if (!read) {
            log::debug("ignoring the delta of {} from {}: {}", platform, from, read.error());
            continue;
        }
        // `address` is set here, because `url` is required and the read succeeded.
        deltas.push_back({std::move(*version), std::move(*address), std::move(signature)});
    }
    return deltas;
}

std::expected<PlatformEntry, UpdateError> read_entry(const Json& value, const std::string& key) {
    if (!value.is_object()) return std::unexpected(refused(json::type_error(key, value, "a platform object")));
    std::optional<url::Url> address;
    std::string signature;
    // Points into `value`, which outlives this call, so no copy of the deltas object is made.
    const Json* deltas = nullptr;
    auto read = json::ObjectReader(value, {}, {}, key)
                    .required({"url"}, url_into("url", address))
                    .required({"signature"}, signature)
                    .optional({"deltas"}, deltas)
                    .result();
    if (!read) return std::unexpected(refused(read.error()));
    return PlatformEntry{std::move(*address), std::move(signature),
                         deltas ? read_deltas(*deltas, key) : std::vector<DeltaEntry>{}};
}

}  // namespace

std::expected<ReleaseInfo, UpdateError> read_release(const Json& value,
                                                     std::span<const json::DuplicateKey> duplicates) {
    // A top-level array or string refuses the manifest before any member is looked at.
    if (!value.is_object()) return std::unexpected(refused(json::type_error("release", value, "a JSON object")));
    // Whichever key it is, a manifest that says a thing twice is not trusted
    // to mean either.
    if (!duplicates.empty())
        return std::unexpected(refused(fmt::format("duplicate field `{}`", duplicates.front().key)));

    // First every key and its type, the platform entries included; then the
    // version; then the date; then the single-platform form's two fields.
    std::string version_text;
    std::optional<std::string> notes, pub_date_text, signature;
    std::optional<url::Url> url;
    const Json* platforms = nullptr;
    int rollout = 100;
    auto read_rollout = [&rollout](const Json& share) -> std::expected<void, std::string> {
        // The range is checked on a long long before get<int>, so 150 or a huge number is refused
        // rather than narrowed, and a value that is not an integer JSON number is refused
        // outright.
        if (!share.is_number_integer() || share.get<long long>() < 0 || share.get<long long>() > 100) {
            return std::unexpected(fmt::format(
                "invalid value for `rollout`: expected an integer percentage from 0 to 100, found {}", share.dump()));
        }
        rollout = share.get<int>();
        return {};
    };
    auto read_platforms = [&platforms](const Json& object) -> std::expected<void, std::string> {
        if (!object.is_object()) return std::unexpected(json::type_error("platforms", object, "an object"));
        // Only the address is kept here; the entries are read after every top-level member has
        // passed.
        platforms = &object;
        return {};
    };
    // Absent and null are the same for every member but the version.
    auto read = json::ObjectReader(value)
                    .null_is_absent()
                    .required({"version", "name"}, version_text)
                    .optional({"notes"}, notes)
                    .optional({"pub_date"}, pub_date_text)
                    .optional({"platforms"}, read_platforms)
                    .optional({"url"}, url_into("url", url))
                    .optional({"signature"}, signature)
                    .optional({"rollout"}, read_rollout)
                    .result();
    if (!read) return std::unexpected(refused(read.error()));
    PlatformEntries entries;
    if (platforms != nullptr) {
        for (const auto& [key, entry] : platforms->items()) {
            auto read_one = read_entry(entry, key);
            // The first bad entry refuses the whole manifest: a release with one unreadable
            // platform is not offered on any other.
            if (!read_one) return std::unexpected(read_one.error());
            entries.emplace_back(key, std::move(*read_one));
        }
    }

    // The version is parsed only after every member's type has passed, so a type error is reported
    // before a version error.
    auto version = semver::Version::parse(semver::without_leading_v(version_text));
    if (!version) return std::unexpected(refused(version.error()));
    std::optional<DateTime> pub_date;
    if (pub_date_text) {
        auto parsed = parse_rfc3339(*pub_date_text);
        if (!parsed) return std::unexpected(refused(fmt::format("invalid value for `pub_date`: {}", parsed.error())));
        pub_date = *parsed;
    }
    ReleaseInfo release{.version = std::move(*version),
                        .notes = std::move(notes),
                        .pub_date = pub_date,
                        .platforms = std::move(entries),
                        .rollout = rollout};
    // With a `platforms` object, any top-level `url` and `signature` are read for their type but
    // otherwise ignored.
    if (platforms == nullptr) {
        if (!url) return std::unexpected(refused("the `url` field was not set on the updater response"));
        if (!signature) return std::unexpected(refused("the `signature` field was not set on the updater response"));
        // The single-platform form carries no deltas.
        release.platforms = PlatformEntry{std::move(*url), std::move(*signature), {}};
    }
    return release;
}

// The caller's key order decides, not the manifest's: with keys ["linux-x86_64-app",
// "linux-x86_64"] and only "linux-x86_64" listed, the second key is chosen. A single-platform
// release always matches the first key.
std::expected<ChosenEntry, UpdateError> choose_entry(const ReleaseInfo& release, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        log::debug("Searching for updater target '{}' in release data", key);
        if (const auto* single = std::get_if<PlatformEntry>(&release.platforms)) return ChosenEntry{key, *single};
        for (const auto& [name, entry] : std::get<PlatformEntries>(release.platforms)) {
            if (name == key) return ChosenEntry{key, entry};
        }
    }
    std::string tried;
    // The error lists every key tried, as ["linux-x86_64-app", "linux-x86_64"]; with no keys at
    // all it is "[]".
    for (const std::string& key : keys) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
    return std::unexpected(UpdateError::target_not_found("[" + tried + "]"));
}

std::string describe(const ReleaseInfo& release) {
    std::string out = "version " + release.version.to_string();
    // The rollout is shown only when it differs from the default of 100.
    if (release.rollout != 100) out += fmt::format(", rollout {}%", release.rollout);
    if (release.notes) out += fmt::format(", notes {:?}", *release.notes);
    if (release.pub_date) {
        // The date is shown in UTC, without its original offset or fraction.
        out += fmt::format(", pub_date {:%Y-%m-%dT%H:%M:%SZ}",
                           fmt::gmtime(static_cast<std::time_t>(release.pub_date->unix_seconds)));
    }
    if (const auto* single = std::get_if<PlatformEntry>(&release.platforms)) {
        out += ", every platform: " + single->url.href();
    } else {
        for (const auto& [key, entry] : std::get<PlatformEntries>(release.platforms)) {
            out += fmt::format(", {}: {}", key, entry.url.href());
            for (const DeltaEntry& delta : entry.deltas) {
                out += fmt::format(" (delta from {}: {})", delta.from.to_string(), delta.url.href());
            }
        }
    }
    return out;
}

}  // namespace tamsel::updater
