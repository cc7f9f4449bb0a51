// @brief The URL-opening service: hands an address to the system's default application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace tamsel::lib {

using OpenFunction = std::function<std::expected<void, std::string>(std::string_view url)>;

// Registered as application state by the service.
struct Opener {
    OpenFunction open;
    // Whether the service may take link clicks over inside pages. The program
    // places no link-click script, so such links reach the new-window hook.
    bool intercept_link_clicks = true;
};

class OpenerService : public shell::Service {
public:
    explicit OpenerService(OpenFunction open);
    std::expected<void, std::string> initialize(shell::App& app) override;

private:
    OpenFunction open_;
};

}  // namespace tamsel::lib
