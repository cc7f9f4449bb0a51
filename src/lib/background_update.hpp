// @brief The background update: check, download, verify, install, all silently, one round at a time.
#pragma once

#include <functional>
#include <string>

#include "shell/app.hpp"

namespace tamsel::lib {

// A round at start and, when the updater has a check interval, one each
// interval after while the program runs; never two at once. A round after an
// installation compares against the release it installed, so no release is
// fetched twice. `on_installed` runs on the main thread with each version
// installed. Every failure is dropped inside its round.
void start_background_updates(const shell::AppHandle& app, std::function<void(const std::string& version)> on_installed);

}  // namespace tamsel::lib
