// @brief The once-per-run background update: check, download, verify, install, all silently.
#pragma once

#include "shell/app.hpp"

namespace tamsel::lib {

// Runs on a worker thread; every failure is dropped inside.
void update_in_background(const shell::AppHandle& app);

}  // namespace tamsel::lib
