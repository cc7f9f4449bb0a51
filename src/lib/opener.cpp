#include "lib/opener.hpp"

namespace tamsel::lib {

OpenerService::OpenerService(OpenFunction open) : open_(std::move(open)) {}

std::expected<void, std::string> OpenerService::initialize(shell::App& app) {
    app.manage(Opener{.open = open_, .intercept_link_clicks = true});
    return {};
}

}  // namespace tamsel::lib
