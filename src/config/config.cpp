/*
 * Turns the configuration text into a Config. It parses the JSON and refuses duplicate keys
 * outside plugin settings. It then reads each section through an ObjectReader that treats null as
 * absent, checks the link schemes, and reads devUrl as a URL and frontendDist as a URL or a path.
 * Each plugin's raw settings are kept together with the duplicates found below them.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/object_reader.hpp"

namespace tamsel::config {
namespace {

using json::Json;

// When the key is missing or not an object, this returns a static empty object, so later lookups
// and section readers need no null checks.
const Json& member_object(const Json& parent, std::string_view key) {
    static const Json empty = Json::object();
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : empty;
}

// A section of the document: absent and null members take their defaults.
json::ObjectReader section(const Json& object, std::string context) {
    json::ObjectReader reader(object, {}, {}, std::move(context));
    reader.null_is_absent();
    return reader;
}

}  // namespace

bool is_link_scheme(std::string_view scheme) {
    constexpr std::string_view taken[] = {"http",  "https", "file", "ftp",  "ws",     "wss",
                                          "data",  "blob",  "about", "javascript", "mailto", "tel"};
    // For example, "myapp" passes and is not taken. "MyApp" fails at its first letter, and "https"
    // is well formed but taken.
    if (scheme.empty() || scheme.front() < 'a' || scheme.front() > 'z') return false;
    for (char c : scheme) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return std::ranges::find(taken, scheme) == std::end(taken);
}

// This is a linear search over plugins and returns null when none has that name.
const PluginConfig* Config::plugin(std::string_view name) const {
    for (const auto& [key, plugin] : plugins) {
        if (key == name) return &plugin;
    }
    return nullptr;
}

std::expected<Config, std::string> parse_config(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected("the configuration is not JSON: " + document.error());
    const Json& root = document->value;
    if (!root.is_object()) return std::unexpected(std::string("the configuration is not a JSON object"));
    // A key repeated inside a service's settings is that service's to judge.
    for (const json::DuplicateKey& duplicate : document->duplicates) {
        // A key repeated directly in the plugins object has the pointer "/plugins" and is still
        // refused. Only keys repeated inside a plugin's own settings are skipped.
        if (duplicate.object_pointer.starts_with("/plugins/")) continue;
        return std::unexpected(
            fmt::format("duplicate field `{}` in the configuration at `{}`", duplicate.key, duplicate.object_pointer));
    }

    Config config;
    std::optional<std::string> dev_url, frontend_dist;
    const Json* windows = nullptr;
    const Json* tray_icon = nullptr;
    const Json& app = member_object(root, "app");
    const Json& security = member_object(app, "security");
    // The initializer list is built before the loop runs, so every section is read first. Only the
    // first failing section's error is returned.
    for (auto read : {
             section(root, "")
                 .required({"productName"}, config.product_name)
                 .required({"version"}, config.version)
                 .required({"identifier"}, config.identifier)
                 .result(),
             section(member_object(root, "build"), "build")
                 .optional({"devUrl"}, dev_url)
                 .optional({"frontendDist"}, frontend_dist)
                 .result(),
             section(app, "app")
                 .optional({"windows"}, windows)
                 .optional({"trayIcon"}, tray_icon)
                 .optional({"macOSPrivateApi"}, config.macos_private_api)
                 .optional({"globalScriptObject"}, config.global_script_object)
                 .result(),
             section(security, "app.security")
                 .optional({"csp"}, config.security.csp)
                 .optional({"freezePrototype"}, config.security.freeze_prototype)
                 .optional({"pattern"}, config.security.pattern)
                 .optional({"capabilities"}, config.security.capabilities)
                 .result(),
             section(member_object(security, "assetProtocol"), "app.security.assetProtocol")
                 .optional({"enable"}, config.security.asset_protocol.enable)
                 .optional({"scope"}, config.security.asset_protocol.scope)
                 .result(),
             section(member_object(root, "bundle"), "bundle")
                 .optional({"active"}, config.bundle.active)
                 .optional({"icon"}, config.bundle.icons)
                 .optional({"shortDescription"}, config.bundle.short_description)
                 .optional({"longDescription"}, config.bundle.long_description)
                 .optional({"maintainer"}, config.bundle.maintainer)
                 .optional({"urlSchemes"}, config.bundle.url_schemes)
                 .result(),
         }) {
        if (!read) return std::unexpected(read.error());
    }

    for (const std::string& scheme : config.bundle.url_schemes) {
        if (!is_link_scheme(scheme)) {
            return std::unexpected(fmt::format(
                "`{}` in `bundle.urlSchemes` is not a scheme of links into the app: lower-case letters, digits, "
                "\"+\", \"-\" and \".\", from a letter, and none that browsers or the desktop handle themselves",
                scheme));
        }
    }
    if (dev_url) {
        auto parsed = url::Url::parse(*dev_url);
        if (!parsed)
            return std::unexpected(fmt::format("devUrl is not a URL: {} in `build`", url::message(parsed.error())));
        config.dev_url = std::move(*parsed);
    }
    if (frontend_dist) {
        auto parsed = url::Url::parse(*frontend_dist);
        if (parsed) {
            config.frontend_dist = std::move(*parsed);
        } else {
            config.frontend_dist = std::filesystem::path(*frontend_dist);
        }
    }
    // A windows value that is not an array is ignored and leaves no windows.
    if (windows != nullptr && windows->is_array()) config.windows.assign(windows->begin(), windows->end());
    // Only whether trayIcon was read matters here, not what it contains.
    config.tray_icon = tray_icon != nullptr;

    // Each plugin gets the duplicates found below its own pointer, so it can judge the repeats
    // that the check above let through.
    for (const auto& [name, value] : member_object(root, "plugins").items()) {
        const std::string pointer = json::member_pointer("/plugins", name);
        config.plugins.emplace_back(name, PluginConfig{value, json::duplicates_below(document->duplicates, pointer)});
    }
    return config;
}

}  // namespace tamsel::config
