/*
 * Reads the updater's settings object into UpdaterSettings, accepting each setting under its
 * camelCase name or its kebab-case spelling. SettingsObject pairs a JSON object with the parser's
 * list of duplicate keys and that object's pointer. As a result, a setting given under both
 * spellings, or repeated in the text, is refused. read_settings fills endpoints, the required
 * pubkey, five boolean flags and an optional windows block in that order, stopping at the first
 * error. check_transport is called separately and then requires https endpoints unless the
 * insecure flag is set.
 */
#include "updater/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tamsel::updater {
namespace {

using json::Json;

// camel is also the name every error message uses.
struct Key {
    std::string_view camel;
    std::string_view kebab;  // empty when the key has one form only
};

// Finds a setting under either of its forms; both, or a repeated key, is a duplicate.
class SettingsObject {
public:
    // Holds references, so the object and the duplicates list must outlive the SettingsObject.
    SettingsObject(const Json& object, const std::vector<json::DuplicateKey>& duplicates, std::string pointer)
        : object_(object), duplicates_(duplicates), pointer_(std::move(pointer)) {}

    // Returns nullptr when neither spelling is present. A present key yields its value even when
    // that value is null, leaving null to the caller. Both "installMode" and "install-mode"
    // present gives "duplicate field `installMode`".
    std::expected<const Json*, UpdateError> find(Key key) const {
        const Json* found = nullptr;
        for (std::string_view name : {key.camel, key.kebab}) {
            if (name.empty()) continue;
            // A duplicate counts only in this object: its pointer must equal pointer_, which is ""
            // for the root and "/windows" for the nested block.
            bool repeated = std::any_of(duplicates_.begin(), duplicates_.end(), [&](const json::DuplicateKey& d) {
                return d.object_pointer == pointer_ && d.key == name;
            });
            auto it = object_.find(name);
            if (it == object_.end()) continue;
            // A repeated spelling is refused only when that spelling also appears in the object.
            if (found != nullptr || repeated) {
                return std::unexpected(UpdateError::settings(fmt::format("duplicate field `{}`", key.camel)));
            }
            found = &*it;
        }
        return found;
    }

private:
    const Json& object_;
    const std::vector<json::DuplicateKey>& duplicates_;
    std::string pointer_;
};

UpdateError wrong_type(std::string_view key, const Json& found, std::string_view expected) {
    return UpdateError::settings(json::type_error(key, found, expected));
}

std::expected<void, UpdateError> read_bool(const SettingsObject& object, Key key, bool& target) {
    auto value = object.find(key);
    if (!value) return std::unexpected(value.error());
    // An absent key leaves target at its default; a null value is not a boolean and is refused.
    if (*value == nullptr) return {};
    if (!(*value)->is_boolean()) return std::unexpected(wrong_type(key.camel, **value, "a boolean"));
    target = (*value)->get<bool>();
    return {};
}

std::expected<std::vector<std::string>, UpdateError> read_strings(const Json& value, std::string_view key) {
    if (!value.is_array()) return std::unexpected(wrong_type(key, value, "an array"));
    std::vector<std::string> out;
    // Every item must be a string, and the first one that is not reports the setting's name.
    for (const Json& item : value) {
        if (!item.is_string()) return std::unexpected(wrong_type(key, item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<WindowsSettings, UpdateError> read_windows(const Json& value,
                                                         const std::vector<json::DuplicateKey>& duplicates) {
    if (!value.is_object()) return std::unexpected(wrong_type("windows", value, "an object"));
    // The nested block gets its own pointer, so duplicates at the root are not counted against it.
    SettingsObject object(value, duplicates, "/windows");
    WindowsSettings windows;
    auto mode = object.find({"installMode", "install-mode"});
    if (!mode) return std::unexpected(mode.error());
    if (*mode != nullptr) {
        if (!(*mode)->is_string()) return std::unexpected(wrong_type("installMode", **mode, "a string"));
        const std::string text = (*mode)->get<std::string>();
        // Matching is exact and case-sensitive, and only the three camelCase values are known.
        if (text == "basicUi")
            windows.install_mode = WindowsSettings::InstallMode::basic_ui;
        else if (text == "quiet")
            windows.install_mode = WindowsSettings::InstallMode::quiet;
        else if (text == "passive")
            windows.install_mode = WindowsSettings::InstallMode::passive;
        else {
            return std::unexpected(UpdateError::settings(fmt::format(
                "unknown variant `{}` for `installMode`, expected one of `basicUi`, `quiet`, `passive`", text)));
        }
    }
    auto args = object.find({"installerArgs", "installer-args"});
    if (!args) return std::unexpected(args.error());
    if (*args != nullptr) {
        auto strings = read_strings(**args, "installerArgs");
        if (!strings) return std::unexpected(strings.error());
        windows.installer_args = std::move(*strings);
    }
    return windows;
}

}  // namespace

std::expected<UpdaterSettings, UpdateError> read_settings(const Json& value,
                                                          const std::vector<json::DuplicateKey>& duplicates) {
    if (!value.is_object()) return std::unexpected(wrong_type("updater", value, "an object"));
    SettingsObject object(value, duplicates, "");
    UpdaterSettings settings;

    // An empty kebab spelling means the key has only one form.
    auto endpoints = object.find({"endpoints", ""});
    if (!endpoints) return std::unexpected(endpoints.error());
    if (*endpoints != nullptr) {
        auto texts = read_strings(**endpoints, "endpoints");
        if (!texts) return std::unexpected(texts.error());
        // Endpoints are parsed in list order; the first invalid one fails, with its text appended
        // to the message.
        for (const std::string& text : *texts) {
            auto endpoint = url::Url::parse(text);
            if (!endpoint) {
                return std::unexpected(UpdateError::settings(
                    fmt::format("invalid URL in `endpoints`: {}: {}", url::message(endpoint.error()), text)));
            }
            settings.endpoints.push_back(std::move(*endpoint));
        }
    }

    auto pubkey = object.find({"pubkey", ""});
    if (!pubkey) return std::unexpected(pubkey.error());
    // pubkey is the only required setting: an absent one fails here, and a null one fails the
    // string check.
    if (*pubkey == nullptr) return std::unexpected(UpdateError::settings("missing field `pubkey`"));
    if (!(*pubkey)->is_string()) return std::unexpected(wrong_type("pubkey", **pubkey, "a string"));
    settings.pubkey = (*pubkey)->get<std::string>();

    // Each flag goes through read_bool, so an absent flag keeps whatever default UpdaterSettings
    // gives it.
    const std::array<std::pair<Key, bool*>, 5> flags{{
        {{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
         &settings.dangerous_insecure_transport_protocol},
        {{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"}, &settings.dangerous_accept_invalid_certs},
        {{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
         &settings.dangerous_accept_invalid_hostnames},
        {{"requireSignedVersion", "require-signed-version"}, &settings.require_signed_version},
        {{"allowDowngrades", "allow-downgrades"}, &settings.allow_downgrades},
    }};
    for (const auto& [key, target] : flags) {
        if (auto ok = read_bool(object, key, *target); !ok) return std::unexpected(ok.error());
    }

    auto windows = object.find({"windows", ""});
    if (!windows) return std::unexpected(windows.error());
    // Unlike the other settings, a null windows value is treated as absent.
    if (*windows != nullptr && !(*windows)->is_null()) {
        auto read = read_windows(**windows, duplicates);
        if (!read) return std::unexpected(read.error());
        settings.windows = std::move(*read);
    }
    return settings;
}

std::expected<void, UpdateError> check_transport(const UpdaterSettings& settings) {
    // With the insecure flag set no scheme is checked, and with no endpoints the check also
    // passes.
    if (settings.dangerous_insecure_transport_protocol) return {};
    for (const url::Url& endpoint : settings.endpoints) {
        if (endpoint.scheme() != "https") return std::unexpected(UpdateError::insecure_transport());
    }
    return {};
}

}  // namespace tamsel::updater
