// @brief The URL-opening service: hands an address to the system's default application.
#pragma once

#include <functional>
#include <string_view>

#include "shell/app.hpp"

namespace tamsel::lib {

// Starts the default application for an address and returns at once.
using OpenFunction = std::function<void(std::string_view url)>;

// Registered as application state by the service.
struct Opener {
    OpenFunction open;
};

class OpenerService : public shell::Service {
public:
    // Opens through the window shell's desktop integration.
    OpenerService() = default;
    // Opens with `open` instead.
    explicit OpenerService(OpenFunction open);
    std::expected<void, std::string> initialize(shell::App& app) override;

private:
    OpenFunction open_;
};

}  // namespace tamsel::lib
