// @brief The update check: ask the release endpoints whether another release should be installed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json_reader.hpp"
#include "semver/semver.hpp"
#include "updater/http/http_client.hpp"
#include "updater/install/install_target.hpp"
#include "updater/check/manifest.hpp"
#include "updater/check/settings.hpp"
#include "updater/error/update_error.hpp"
#include "updater/trust/verify.hpp"

namespace tamsel::updater {

// The words that name this build in endpoint templates and platform keys.
struct Target {
    std::string os;           // "darwin", "linux"
    std::string arch;         // "x86_64", "aarch64"
    std::string bundle_type;  // "app"

    static Target of_this_build();
};

// Real manifests are a few kilobytes; a larger body is refused as it arrives.
inline constexpr std::uint64_t manifest_size_limit = 1 << 20;

// Where an install keeps what the check remembers: its number for staged
// rollouts (data) and what endpoints answered (cache). The release tool has
// none: it checks as every install would, rollouts aside.
struct CheckPlaces {
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> cache;
};

struct UpdateChecker {
    UpdaterSettings settings;
    semver::Version running_version;
    Target target;
    Headers headers;  // extra request headers: none in this program
    std::filesystem::path bundle_path;
    std::filesystem::path program;  // the running executable, relative to the bundle path
    CheckPlaces places;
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
    HttpSettings http;
    bool dangerous_insecure_transport_protocol = false;
    std::string pubkey;
    bool require_signed_version = false;
    std::filesystem::path bundle_path;
    std::filesystem::path program;  // relative to the bundle path: a release must hold it there
    std::string platform;           // the platform key the entry was chosen by
    int rollout = 100;              // the share of installs the release is offered to, in percent
    // A delta from exactly the running release, when the manifest lists one.
    std::optional<DeltaEntry> delta = {};

    // Checks `archive` against the signature, the public key and the announced
    // version. `prehash`, when given, is the archive's BLAKE2b-512 computed
    // while it arrived; a prehashed signature then needs no second pass.
    std::expected<void, UpdateError> verify_archive(std::span<const unsigned char> archive,
                                                    const std::optional<minisign::Prehash>& prehash = {}) const;
    // What a signature of this release is checked against.
    Verification verification() const { return {pubkey, version, require_signed_version}; }
    // Where the release goes, and what it must hold.
    InstallTarget install_target() const { return {bundle_path, program, version}; }
};

// Fails without endpoints, when the bundle path cannot be derived from
// `executable`, or when the bundle is not an application directory that the
// updater may replace (so a copy it would never replace asks nothing).
std::expected<UpdateChecker, UpdateError> make_checker(
    UpdaterSettings settings, semver::Version running_version,
    const std::expected<std::filesystem::path, UpdateError>& executable, CheckPlaces places = {},
    Target target = Target::of_this_build());

// Expands the template variables of an endpoint's serialised address.
std::string expand_endpoint(std::string_view endpoint, const semver::Version& running_version, const Target& target);

// The platform keys tried, in order: "os-arch-bundle", then "os-arch".
std::vector<std::string> platform_keys(const Target& target);

// No update (nullopt), a PendingUpdate, or the error that ended the check.
// With a cache directory the check sends back the validators of the last
// answer that offered nothing (a 304 is no update, as a 204 is), and leaves
// alone until then an endpoint that asked for it with a 429 or 503 and
// Retry-After. With a data directory, a release offered to a share of
// installs is an update only for the installs in that share.
std::expected<std::optional<PendingUpdate>, UpdateError> check_for_update(const UpdateChecker& checker);

}  // namespace tamsel::updater
