/*
 * Registers an Opener as app state: the function given to the constructor, or else one that calls
 * the app's open_externally.
 */
#include "lib/opener.hpp"

namespace tamsel::lib {

OpenerService::OpenerService(OpenFunction open) : open_(std::move(open)) {}

std::expected<void, std::string> OpenerService::initialize(shell::App& app) {
    OpenFunction open = open_ ? open_ : [&app](std::string_view url) { app.open_externally(url); };
    app.manage(Opener{.open = std::move(open)});
    return {};
}

}  // namespace tamsel::lib
