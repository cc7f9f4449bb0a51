// @brief The updater service: reads and validates the updater settings when the application is built.
#pragma once

#include "shell/app.hpp"
#include "updater/check/settings.hpp"

namespace tamsel::lib {

// Registered as application state; read-only once the application is built.
struct UpdaterState {
    updater::UpdaterSettings settings;
};

class UpdaterService : public shell::Service {
public:
    // Fails, and with it start-up, when the settings cannot be read or name an
    // endpoint that does not use https while insecure transport is not allowed.
    std::expected<void, std::string> initialize(shell::App& app) override;
};

}  // namespace tamsel::lib
