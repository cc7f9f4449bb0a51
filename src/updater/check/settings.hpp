// @brief UpdaterSettings: the updater's settings, read from the configuration's `updater` object.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json_reader.hpp"
#include "updater/error/update_error.hpp"
#include "url/url.hpp"

namespace tamsel::updater {

// Installer options for Windows packages: read and type-checked, used by no
// platform this program is built for.
struct WindowsSettings {
    enum class InstallMode { basic_ui, quiet, passive };
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
};

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    // How long a running program waits between checks; none: it checks at start only.
    std::optional<std::chrono::seconds> check_interval;
    std::optional<WindowsSettings> windows;
};

// The longest check interval, in hours: a year.
inline constexpr double longest_check_interval_hours = 24.0 * 366;

// Reads the object under the settings' rules: camel-case keys and their
// kebab-case forms, a setting given twice refused, `pubkey` required, types
// checked, unknown keys ignored. `duplicates` are the keys the JSON text
// repeated, with pointers relative to the object.
std::expected<UpdaterSettings, UpdateError> read_settings(const json::Json& object,
                                                          std::span<const json::DuplicateKey> duplicates = {});

// Endpoints must use https unless insecure transport is allowed.
std::expected<void, UpdateError> check_transport(const UpdaterSettings& settings);

}  // namespace tamsel::updater
