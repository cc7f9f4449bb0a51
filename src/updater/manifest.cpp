/*
 * Turns a parsed JSON release manifest into a ReleaseInfo and picks a download entry from it.
 * read_release reads the version, the optional notes and pub_date, and then either a "platforms"
 * object of entries by key or one top-level url and signature that serve every platform. A wrong
 * type or a missing field returns a manifest error that names the field. choose_entry then walks
 * the caller's keys in order of preference against those entries.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace tamsel::updater {
namespace {

using json::Json;

UpdateError refused(std::string message) { return UpdateError::manifest(std::move(message)); }

UpdateError wrong_type(std::string_view key, const Json& found, std::string_view expected) {
    return refused(json::type_error(key, found, expected));
}

// A member that may be absent or null; otherwise it must have the right type.
const Json* optional_member(const Json& object, std::string_view key) {
    // Returns nullptr for an absent member and for a null one, so "notes": null reads the same as
    // no notes.
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::expected<url::Url, UpdateError> read_url(const Json& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected(wrong_type(key, value, "a URL string"));
    auto parsed = url::Url::parse(value.get<std::string>());
    if (!parsed) {
        return std::unexpected(refused(fmt::format("invalid value for `{}`: {}", key, url::message(parsed.error()))));
    }
    return std::move(*parsed);
}

std::expected<PlatformEntry, UpdateError> read_entry(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::unexpected(wrong_type(key, value, "a platform object"));
    auto url = value.find("url");
    // Inside a platform entry, url and signature must be present and not null; a null url fails
    // read_url's string check.
    if (url == value.end()) return std::unexpected(refused(fmt::format("missing field `url` in `{}`", key)));
    auto address = read_url(*url, "url");
    if (!address) return std::unexpected(address.error());
    auto signature = value.find("signature");
    if (signature == value.end()) {
        return std::unexpected(refused(fmt::format("missing field `signature` in `{}`", key)));
    }
    if (!signature->is_string()) return std::unexpected(wrong_type("signature", *signature, "a string"));
    return PlatformEntry{std::move(*address), signature->get<std::string>()};
}

}  // namespace

std::expected<ReleaseInfo, UpdateError> read_release(const Json& value) {
    if (!value.is_object()) return std::unexpected(wrong_type("release", value, "a JSON object"));

    // "name" is another spelling of "version"; both at once is a duplicate.
    auto version_it = value.find("version");
    auto name_it = value.find("name");
    if (version_it != value.end() && name_it != value.end()) {
        return std::unexpected(refused("duplicate field `version`"));
    }
    if (version_it == value.end()) version_it = name_it;
    if (version_it == value.end()) return std::unexpected(refused("missing field `version`"));
    if (!version_it->is_string()) return std::unexpected(wrong_type("version", *version_it, "a string"));
    // The text passes through without_leading_v before Version::parse, and a parse error's message
    // is returned unchanged.
    auto version = Version::parse(without_leading_v(version_it->get_ref<const std::string&>()));
    if (!version) return std::unexpected(refused(version.error()));

    // platforms starts as the empty per-key form and is replaced below by one form or the other.
    ReleaseInfo release{.version = std::move(*version), .notes = {}, .pub_date = {}, .platforms = PlatformEntries{}};

    if (const Json* notes = optional_member(value, "notes")) {
        if (!notes->is_string()) return std::unexpected(wrong_type("notes", *notes, "a string"));
        release.notes = notes->get<std::string>();
    }
    if (const Json* date = optional_member(value, "pub_date")) {
        if (!date->is_string()) return std::unexpected(wrong_type("pub_date", *date, "a string"));
        auto parsed = parse_rfc3339(date->get<std::string>());
        if (!parsed) return std::unexpected(refused(fmt::format("invalid value for `pub_date`: {}", parsed.error())));
        release.pub_date = *parsed;
    }

    const Json* platforms = optional_member(value, "platforms");
    if (platforms != nullptr && !platforms->is_object()) {
        return std::unexpected(wrong_type("platforms", *platforms, "an object"));
    }
    std::optional<url::Url> url;
    // The top-level url and signature are read and type-checked even when platforms is present, in
    // which case they go unused.
    if (const Json* url_value = optional_member(value, "url")) {
        auto parsed = read_url(*url_value, "url");
        if (!parsed) return std::unexpected(parsed.error());
        url = std::move(*parsed);
    }
    std::optional<std::string> signature;
    if (const Json* signature_value = optional_member(value, "signature")) {
        if (!signature_value->is_string())
            return std::unexpected(wrong_type("signature", *signature_value, "a string"));
        signature = signature_value->get<std::string>();
    }

    if (platforms != nullptr) {
        PlatformEntries entries;
        // Entries keep the order items() yields them in; choose_entry takes the first match, so a
        // repeated key resolves to its first occurrence.
        for (const auto& [key, entry] : platforms->items()) {
            auto read = read_entry(entry, key);
            if (!read) return std::unexpected(read.error());
            entries.emplace_back(key, std::move(*read));
        }
        release.platforms = std::move(entries);
    } else {
        // Without platforms, both top-level fields are required, and together they form the single
        // entry used for every key.
        if (!url) return std::unexpected(refused("the `url` field was not set on the updater response"));
        if (!signature) return std::unexpected(refused("the `signature` field was not set on the updater response"));
        release.platforms = PlatformEntry{std::move(*url), std::move(*signature)};
    }
    return release;
}

std::expected<PlatformEntry, UpdateError> choose_entry(const ReleaseInfo& release,
                                                       const std::vector<std::string>& keys) {
    // Keys are tried in the caller's order, so earlier keys win. In the single form the first key
    // returns the one entry at once. An empty keys list tries nothing and ends in an error with an
    // empty list.
    for (const std::string& key : keys) {
        log::debug("Searching for updater target '{}' in release data", key);
        if (const auto* single = std::get_if<PlatformEntry>(&release.platforms)) return *single;
        for (const auto& [name, entry] : std::get<PlatformEntries>(release.platforms)) {
            if (name == key) return entry;
        }
    }
    std::string tried;
    // Keys {"linux-x86_64","linux"} build the text "linux-x86_64", "linux", each name in quotes,
    // which the next line wraps in brackets.
    for (const std::string& key : keys) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
    return std::unexpected(UpdateError::target_not_found("[" + tried + "]"));
}

}  // namespace tamsel::updater
