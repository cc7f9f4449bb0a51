/*
 * Turns the embedded data into the start-up context: the parsed configuration, package details
 * taken from its name and version plus build-time text, and the embedded default icon.
 */
#include "config/context.hpp"

#include "build_info.hpp"

namespace tamsel::config {

std::expected<AppContext, std::string> build_context(const EmbeddedData& data) {
    auto config = parse_config(data.document);
    if (!config) return std::unexpected(config.error());
    auto version = semver::Version::parse(config->version);
    // A configuration that parses but whose version string is not semantic fails the whole
    // context, with the version parser's reason appended.
    if (!version) return std::unexpected("the configured version is not a semantic version: " + version.error());

    PackageInfo package{
        .name = config->product_name,
        .version = std::move(*version),
        .authors = "",
        .description = std::string(build_info::package_description),
        .package_name = std::string(build_info::package_name),
    };
    return AppContext{
        .config = std::move(*config),
        .package_info = std::move(package),
        .default_window_icon = data.default_window_icon,
        .acl = {},
    };
}

}  // namespace tamsel::config
