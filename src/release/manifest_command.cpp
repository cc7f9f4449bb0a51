/*
 * Builds the JSON release manifest for one signed archive. write_manifest takes the version from
 * the signature's trusted comment, checks it against any version the caller asked for, and checks
 * the address and the publication date. It then starts from a fresh manifest, or from an existing
 * one that announces the same version, and adds the platform entry, notes, rollout and deltas.
 * Before anything is returned, the result goes through updater::read_release, the reader the
 * program itself uses.
 */
#include "release/manifest_command.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "semver/semver.hpp"
#include "updater/trust/base64.hpp"
#include "updater/trust/delta_trust.hpp"
#include "updater/check/manifest.hpp"
#include "updater/trust/minisign.hpp"
#include "updater/check/rfc3339.hpp"

namespace tamsel::release {
namespace {

using json::Json;
using semver::Version;

// A leading "v" is stripped before parsing, so "v1.2.0" and "1.2.0" give the same Version; `what`
// only labels the error message.
std::expected<Version, std::string> version_of(std::string_view text, std::string_view what) {
    auto parsed = Version::parse(semver::without_leading_v(text));
    if (!parsed)
        return std::unexpected(fmt::format("{} `{}` is not a semantic version: {}", what, text, parsed.error()));
    return parsed;
}

std::string now_rfc3339() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // fmt::gmtime gives UTC, so the literal Z suffix is correct; the format has no fractional
    // seconds.
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
}

}  // namespace

std::expected<Json, std::string> write_manifest(const std::optional<Json>& existing, const ManifestEntry& entry,
                                                const ManifestOptions& options) {
    // The signature is parsed first because its trusted comment is the only source of the release
    // version; options.version can only confirm that version, never set it.
    auto signature = updater::minisign::parse_signature(entry.signature);
    if (!signature)
        return std::unexpected("the signature file is not a minisign signature: " + signature.error().message());
    auto named = updater::minisign::signed_version(signature->trusted_comment);
    if (!named) {
        return std::unexpected(std::string(
            "the signature's trusted comment names no version: sign the archive with `tamsel-release sign`"));
    }
    auto version = version_of(*named, "the signature's version");
    if (!version) return std::unexpected(version.error());
    if (options.version) {
        auto asked = version_of(*options.version, "the version");
        if (!asked) return std::unexpected(asked.error());
        // The comparison is between parsed versions, so asking for "v1.2.0" matches a signature
        // that names "1.2.0"; the error quotes both texts as given.
        if (*asked != *version) {
            return std::unexpected(
                fmt::format("the signature was made for version {}, not {}", *named, *options.version));
        }
    }
    auto address = url::Url::parse(entry.url);
    // An address that fails to parse is refused here, and so is any scheme other than http or
    // https.
    if (!address || (address->scheme() != "https" && address->scheme() != "http")) {
        return std::unexpected(fmt::format("`{}` is not an http or https address", entry.url));
    }
    // The date is computed and validated even when an existing manifest's date will be kept, so a
    // malformed --pub_date fails either way.
    const std::string pub_date = options.pub_date.value_or(now_rfc3339());
    if (auto date = updater::parse_rfc3339(pub_date); !date) {
        return std::unexpected(fmt::format("`{}` is not an RFC 3339 date-time: {}", pub_date, date.error()));
    }

    Json manifest = {{"version", version->to_string()}, {"pub_date", pub_date}, {"platforms", Json::object()}};
    if (existing) {
        auto current = updater::read_release(*existing);
        if (!current)
            return std::unexpected("the existing manifest is not one the program reads: " + current.error().message());
        // Same version: the existing manifest becomes the base, keeping its other platforms,
        // notes, rollout and date. A manifest whose "platforms" is missing or not an object cannot
        // take a per-platform entry.
        if (current->version == *version) {
            if (!existing->contains("platforms") || !(*existing)["platforms"].is_object()) {
                return std::unexpected(
                    std::string("the existing manifest serves every platform with one entry; write a new one"));
            }
            manifest = *existing;
        } else if (!semver::is_newer(*version, current->version) && !options.allow_downgrade) {
            return std::unexpected(fmt::format(
                "version {} is not newer than {}, which the manifest announces now; allow a downgrade to publish it",
                version->to_string(), current->version.to_string()));
        }
    }
    // Assigning a whole object replaces any earlier entry for this platform, including its deltas.
    // The signature is stored as base64 of the full .sig text.
    manifest["platforms"][entry.platform] = {{"url", address->href()},
                                             {"signature", updater::encode_base64(entry.signature)}};
    // Notes and rollout are written only when given; otherwise the values in a kept manifest stay.
    if (options.notes) manifest["notes"] = *options.notes;
    if (options.rollout) manifest["rollout"] = *options.rollout;
    for (const ManifestDelta& delta : options.deltas) {
        auto signed_delta = updater::minisign::parse_signature(delta.signature);
        if (!signed_delta) return std::unexpected("a delta's signature is not a minisign signature");
        const std::string& comment = signed_delta->trusted_comment;
        auto to = updater::minisign::signed_version(comment);
        auto from = updater::minisign::trusted_field(comment, updater::delta_from_field);
        auto platform = updater::minisign::trusted_field(comment, updater::delta_platform_field);
        // from and to are tested before *to is used. An unparseable delta version makes version_of
        // an error, which never equals *version, so it is refused here too.
        if (!from || !to || version_of(*to, "the delta's version") != *version) {
            return std::unexpected(
                fmt::format("the delta at {} is not one to version {}", delta.url, version->to_string()));
        }
        // A delta whose comment has no platform field compares unequal and is refused, and the
        // message shows "(none)".
        if (platform != entry.platform) {
            return std::unexpected(fmt::format("the delta at {} was made for platform {}, not {}", delta.url,
                                               platform.value_or("(none)"), entry.platform));
        }
        auto delta_address = url::Url::parse(delta.url);
        if (!delta_address || (delta_address->scheme() != "https" && delta_address->scheme() != "http")) {
            return std::unexpected(fmt::format("`{}` is not an http or https address", delta.url));
        }
        // Deltas are keyed by the version they start from, so a second delta from the same version
        // replaces the first.
        manifest["platforms"][entry.platform]["deltas"][std::string(*from)] = {
            {"url", delta_address->href()}, {"signature", updater::encode_base64(delta.signature)}};
    }
    // This matters only for a kept same-version manifest: an explicit date replaces its old one,
    // and without one its date stays.
    if (options.pub_date || !existing) manifest["pub_date"] = pub_date;

    // What the program will read, read by the program's own code.
    if (auto read = updater::read_release(manifest); !read) {
        // The manifest is refused here if the program's reader would refuse it, so nothing
        // unreadable is returned.
        return std::unexpected("the manifest would be refused: " + read.error().message());
    }
    return manifest;
}

}  // namespace tamsel::release
