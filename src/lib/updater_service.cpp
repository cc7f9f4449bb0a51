/*
 * Reads the updater plugin's settings at start-up, checks their transport, and registers them as
 * application state; either failure becomes the start-up error.
 */
#include "lib/updater_service.hpp"

namespace tamsel::lib {

std::expected<void, std::string> UpdaterService::initialize(shell::App& app) {
    static const config::PluginConfig absent{json::Json::object(), {}};
    const config::PluginConfig* plugin = app.config().plugin("updater");
    // A configuration without an updater section is read as an empty object with no duplicates.
    if (plugin == nullptr) plugin = &absent;
    auto settings = updater::read_settings(plugin->value, plugin->duplicates);
    if (!settings) return std::unexpected(settings.error().message());
    if (auto ok = updater::check_transport(*settings); !ok) return std::unexpected(ok.error().message());
    app.manage(UpdaterState{std::move(*settings)});
    return {};
}

}  // namespace tamsel::lib
