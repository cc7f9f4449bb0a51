// @brief The application context: everything the program knows about itself, built once at start-up.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/acl.hpp"
#include "config/config.hpp"
#include "config/embedded.hpp"
#include "updater/semver.hpp"

namespace tamsel::config {

struct PackageInfo {
    std::string name;
    updater::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The program serves no page content of its own: every lookup finds nothing.
struct EmbeddedAssets {
    std::optional<std::span<const unsigned char>> get(std::string_view) const { return std::nullopt; }
};

struct AppContext {
    Config config;
    PackageInfo package_info;
    Icon default_window_icon;
    EmbeddedAssets assets;
    Acl acl;
};

std::expected<AppContext, std::string> build_context(const EmbeddedData& data);

}  // namespace tamsel::config
