// @brief The update check: ask the release endpoints whether another release should be installed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json_reader.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"
#include "updater/settings.hpp"
#include "updater/update_error.hpp"

namespace tamsel::updater {

// The words that name this build in endpoint templates and platform keys.
struct Target {
    std::string os;           // "darwin", "linux"
    std::string arch;         // "x86_64", "aarch64"
    std::string bundle_type;  // "app"

    static Target of_this_build();
};

struct UpdateChecker {
    UpdaterSettings settings;
    Version running_version;
    Target target;
    Headers headers;  // extra request headers: none in this program
    std::optional<std::chrono::milliseconds> timeout;
    bool allow_downgrades = false;
    std::filesystem::path bundle_path;
};

// What a positive check found; the download, verification and installation work from it.
struct PendingUpdate {
    std::string running_version;
    std::string version;  // canonical, without a leading "v"
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    url::Url download_url;
    std::string signature;
    json::Json raw_json;
    Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    HttpSettings http;
    bool dangerous_insecure_transport_protocol = false;
    std::string pubkey;
    bool require_signed_version = false;
    std::filesystem::path bundle_path;

    // Checks `archive` against the signature, the public key and the announced version.
    std::expected<void, UpdateError> verify_archive(std::span<const unsigned char> archive) const;
};

// Fails without endpoints, or when the bundle path cannot be derived from `executable`.
std::expected<UpdateChecker, UpdateError> make_checker(
    UpdaterSettings settings, Version running_version,
    const std::expected<std::filesystem::path, UpdateError>& executable, Target target = Target::of_this_build());

// Expands the template variables of an endpoint's serialised address.
std::string expand_endpoint(std::string_view endpoint, const Version& running_version, const Target& target);

// The platform keys tried, in order: "os-arch-bundle", then "os-arch".
std::vector<std::string> platform_keys(const Target& target);

// No update (nullopt), a PendingUpdate, or the error that ended the check.
std::expected<std::optional<PendingUpdate>, UpdateError> check_for_update(const UpdateChecker& checker);

}  // namespace tamsel::updater
