/*
 * Turns the configuration's `updater` JSON object into UpdaterSettings. `read_settings` runs a
 * json::ObjectReader chain that binds each key, in both spellings, to a field or to a lambda. Only
 * after that chain succeeds does it parse the collected endpoint strings into URLs and read the
 * `windows` object, which is held as a pointer until then. Every failure is returned as a settings
 * UpdateError. `check_transport` is a separate check that runs on the finished settings.
 */
#include "updater/check/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "json/object_reader.hpp"

namespace tamsel::updater {
namespace {

using json::Json;

// Wraps each message as a settings error, the one kind this reader returns.
UpdateError refused(std::string message) { return UpdateError::settings(std::move(message)); }

std::expected<WindowsSettings, UpdateError> read_windows(const Json& value,
                                                         std::span<const json::DuplicateKey> duplicates) {
    if (!value.is_object()) return std::unexpected(refused(json::type_error("windows", value, "an object")));
    WindowsSettings windows;
    // Matches only the three exact, case-sensitive names. When the key is absent, the default
    // `passive` stays.
    auto read_mode = [&windows](const Json& mode) -> std::expected<void, std::string> {
        if (!mode.is_string()) return std::unexpected(json::type_error("installMode", mode, "a string"));
        using enum WindowsSettings::InstallMode;
        const std::string& text = mode.get_ref<const std::string&>();
        if (text == "basicUi") {
            windows.install_mode = basic_ui;
        } else if (text == "quiet") {
            windows.install_mode = quiet;
        } else if (text == "passive") {
            windows.install_mode = passive;
        } else {
            return std::unexpected(fmt::format(
                "unknown variant `{}` for `installMode`, expected one of `basicUi`, `quiet`, `passive`", text));
        }
        return {};
    };
    // Duplicate keys are checked against this object under the "/windows" prefix, since
    // `duplicates` holds pointers relative to the updater object.
    auto read = json::ObjectReader(value, duplicates, "/windows")
                    .optional({"installMode", "install-mode"}, read_mode)
                    .optional({"installerArgs", "installer-args"}, windows.installer_args)
                    .result();
    // The first key that fails stops the whole windows object.
    if (!read) return std::unexpected(refused(read.error()));
    return windows;
}

// A positive number of hours, as whole seconds.
std::expected<std::chrono::seconds, std::string> read_check_interval(const Json& value) {
    constexpr std::string_view expected = "a positive number of hours";
    if (!value.is_number()) return std::unexpected(json::type_error("checkInterval", value, expected));
    const double hours = value.get<double>();
    // The negated comparison also refuses 0 and negative values. The upper bound is 8784 hours.
    if (!(hours > 0) || hours > longest_check_interval_hours) {
        return std::unexpected(fmt::format("invalid value for `checkInterval`: expected {}, at most {}, found {}",
                                           expected, longest_check_interval_hours, hours));
    }
    // Rounds to whole seconds with a floor of one second. For example, 0.5 hours gives 1800 s, and
    // 0.0001 hours rounds to 0 and becomes 1 s.
    return std::chrono::seconds(std::max<std::int64_t>(1, std::llround(hours * 3600)));
}

}  // namespace

std::expected<UpdaterSettings, UpdateError> read_settings(const Json& value,
                                                          std::span<const json::DuplicateKey> duplicates) {
    if (!value.is_object()) return std::unexpected(refused(json::type_error("updater", value, "an object")));
    UpdaterSettings settings;
    std::vector<std::string> endpoints;
    // Held as a pointer so that the windows object is read only after every other key has passed.
    const Json* windows = nullptr;
    auto read = json::ObjectReader(value, duplicates)
                    .optional({"endpoints"}, endpoints)
                    .required({"pubkey"}, settings.pubkey)
                    .optional({"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
                              settings.dangerous_insecure_transport_protocol)
                    .optional({"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
                              settings.dangerous_accept_invalid_certs)
                    .optional({"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
                              settings.dangerous_accept_invalid_hostnames)
                    .optional({"requireSignedVersion", "require-signed-version"}, settings.require_signed_version)
                    .optional({"allowDowngrades", "allow-downgrades"}, settings.allow_downgrades)
                    .optional({"checkInterval", "check-interval"},
                              [&settings](const Json& interval) -> std::expected<void, std::string> {
                                  auto seconds = read_check_interval(interval);
                                  if (!seconds) return std::unexpected(seconds.error());
                                  settings.check_interval = *seconds;
                                  return {};
                              })
                    .optional({"windows"}, windows)
                    .result();
    if (!read) return std::unexpected(refused(read.error()));

    // Endpoints are parsed as URLs only after the key and type checks succeed. The first bad URL
    // aborts the read, and its text goes into the message.
    for (const std::string& text : endpoints) {
        auto endpoint = url::Url::parse(text);
        if (!endpoint) {
            return std::unexpected(
                refused(fmt::format("invalid URL in `endpoints`: {}: {}", url::message(endpoint.error()), text)));
        }
        settings.endpoints.push_back(std::move(*endpoint));
    }
    // An explicit null is treated the same as an absent key, and `windows` stays empty.
    if (windows != nullptr && !windows->is_null()) {
        auto read_windows_settings = read_windows(*windows, duplicates);
        if (!read_windows_settings) return std::unexpected(read_windows_settings.error());
        settings.windows = std::move(*read_windows_settings);
    }
    return settings;
}

std::expected<void, UpdateError> check_transport(const UpdaterSettings& settings) {
    // The insecure-transport flag skips the check entirely.
    if (settings.dangerous_insecure_transport_protocol) return {};
    // The first endpoint that is not https fails the check, and an empty list passes.
    for (const url::Url& endpoint : settings.endpoints) {
        if (endpoint.scheme() != "https") return std::unexpected(UpdateError::insecure_transport());
    }
    return {};
}

}  // namespace tamsel::updater
