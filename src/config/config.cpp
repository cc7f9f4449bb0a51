#include "config/config.hpp"

#include <fmt/format.h>

namespace tamsel::config {
namespace {

using json::Json;

// Reads optional members of one object with type checks; the first problem wins.
class ObjectReader {
public:
    ObjectReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

    const Json* find(std::string_view key) const {
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    template <typename T>
    void read(std::string_view key, T& target, bool required = false) {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) {
            if (required) fail(fmt::format("missing field `{}`", key));
            return;
        }
        if constexpr (std::is_same_v<T, bool>) {
            if (!value->is_boolean()) return wrong_type(key, *value, "a boolean");
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
            if (!value->is_string()) return wrong_type(key, *value, "a string");
        } else {
            if (!value->is_array()) return wrong_type(key, *value, "an array");
            for (const auto& item : *value) {
                if (!item.is_string()) return wrong_type(key, item, "a string");
            }
        }
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            target = value->get<std::string>();
        } else {
            target = value->get<T>();
        }
    }

    void fail(std::string message) {
        if (error_.empty()) error_ = where_.empty() ? message : fmt::format("{} in `{}`", message, where_);
    }
    const std::string& error() const { return error_; }

private:
    void wrong_type(std::string_view key, const Json& found, std::string_view expected) {
        fail(json::type_error(key, found, expected));
    }

    const Json& object_;
    std::string where_;
    std::string error_;
};

const Json& member_object(const Json& parent, std::string_view key) {
    static const Json empty = Json::object();
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : empty;
}

}  // namespace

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
    for (const auto& duplicate : document->duplicates) {
        // Repeated keys inside a service's settings are that service's to judge.
        if (!duplicate.object_pointer.starts_with("/plugins/")) {
            return std::unexpected(fmt::format("duplicate field `{}` in the configuration at `{}`", duplicate.key,
                                               duplicate.object_pointer));
        }
    }

    Config config;
    ObjectReader top(root, "");
    top.read("productName", config.product_name, true);
    top.read("version", config.version, true);
    top.read("identifier", config.identifier, true);

    const Json& build = member_object(root, "build");
    ObjectReader build_reader(build, "build");
    std::string dev_url, frontend_dist;
    build_reader.read("devUrl", dev_url);
    build_reader.read("frontendDist", frontend_dist);
    if (!dev_url.empty()) {
        auto parsed = url::Url::parse(dev_url);
        if (!parsed)
            build_reader.fail(fmt::format("devUrl is not a URL: {}", url::message(parsed.error())));
        else
            config.dev_url = std::move(*parsed);
    }
    if (build.contains("frontendDist") && !build["frontendDist"].is_null()) {
        auto parsed = url::Url::parse(frontend_dist);
        if (parsed)
            config.frontend_dist = std::move(*parsed);
        else
            config.frontend_dist = std::filesystem::path(frontend_dist);
    }

    const Json& app = member_object(root, "app");
    ObjectReader app_reader(app, "app");
    if (const Json* windows = app_reader.find("windows"); windows != nullptr && windows->is_array()) {
        config.windows.assign(windows->begin(), windows->end());
    }
    config.tray_icon = app.contains("trayIcon") && !app["trayIcon"].is_null();
    app_reader.read("macOSPrivateApi", config.macos_private_api);
    app_reader.read("globalScriptObject", config.global_script_object);

    const Json& security = member_object(app, "security");
    ObjectReader security_reader(security, "app.security");
    security_reader.read("csp", config.security.csp);
    security_reader.read("freezePrototype", config.security.freeze_prototype);
    security_reader.read("pattern", config.security.pattern);
    security_reader.read("capabilities", config.security.capabilities);
    ObjectReader asset_reader(member_object(security, "assetProtocol"), "app.security.assetProtocol");
    asset_reader.read("enable", config.security.asset_protocol.enable);
    asset_reader.read("scope", config.security.asset_protocol.scope);

    ObjectReader bundle_reader(member_object(root, "bundle"), "bundle");
    bundle_reader.read("active", config.bundle.active);
    bundle_reader.read("icon", config.bundle.icons);

    for (const auto& [name, value] : member_object(root, "plugins").items()) {
        config.plugins.push_back(
            {name, PluginConfig{value, json::duplicates_below(document->duplicates, "/plugins/" + name)}});
    }

    for (const ObjectReader* reader :
         {&top, &build_reader, &app_reader, &security_reader, &asset_reader, &bundle_reader}) {
        if (!reader->error().empty()) return std::unexpected(reader->error());
    }
    return config;
}

}  // namespace tamsel::config
