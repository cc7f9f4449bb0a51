// @brief The application context: everything the program knows about itself, built once at start-up.
#pragma once

#include <expected>
#include <string>

#include "config/acl.hpp"
#include "config/config.hpp"
#include "config/embedded.hpp"
#include "semver/semver.hpp"

namespace tamsel::config {

struct PackageInfo {
    std::string name;
    semver::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    Config config;
    PackageInfo package_info;
    Icon default_window_icon;
    Acl acl;
};

std::expected<AppContext, std::string> build_context(const EmbeddedData& data);

}  // namespace tamsel::config
