// @brief The configuration record: what the configuration document says about the program.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json_reader.hpp"
#include "url/url.hpp"

namespace tamsel::config {

// The production address is normally a URL; a document may instead name a
// folder of files, which this program cannot serve.
using FrontendDist = std::variant<url::Url, std::filesystem::path>;

struct AssetProtocol {
    bool enable = false;
    std::vector<std::string> scope;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    bool freeze_prototype = false;
    AssetProtocol asset_protocol;
    std::string pattern = "direct";
    std::vector<std::string> capabilities;
};

struct BundleConfig {
    bool active = false;
    std::vector<std::string> icons;
    // What packages and the desktop's software catalogues say of the program.
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::optional<std::string> maintainer;  // "Name <address>"
    // The schemes of links into the app that the program answers ("tamsel"
    // for tamsel://open/...), which its desktop entry declares.
    std::vector<std::string> url_schemes;
};

// The settings of one service, with the keys its object gave twice (their
// pointers relative to the service's object).
struct PluginConfig {
    json::Json value;
    std::vector<json::DuplicateKey> duplicates;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<url::Url> dev_url;
    std::optional<FrontendDist> frontend_dist;
    std::vector<json::Json> windows;
    bool tray_icon = false;
    bool macos_private_api = false;
    bool global_script_object = false;
    SecurityConfig security;
    BundleConfig bundle;
    std::vector<std::pair<std::string, PluginConfig>> plugins;

    const PluginConfig* plugin(std::string_view name) const;
};

std::expected<Config, std::string> parse_config(std::string_view document);

// Whether `scheme` may name links into the app: a URL scheme of lower-case
// letters, digits, "+", "-" and ".", from a letter, that no browser or
// desktop handles itself.
bool is_link_scheme(std::string_view scheme);

}  // namespace tamsel::config
