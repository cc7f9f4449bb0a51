// @brief The updater service: reads and validates the updater settings when the application is built.
#pragma once

#include "shell/app.hpp"

namespace tamsel::lib {

class UpdaterService : public shell::Service {
public:
    std::expected<void, std::string> initialize(shell::App& app) override;
};

}  // namespace tamsel::lib
