// @brief Restart to Update: the release installed while the program ran takes over the window's page.
#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace tamsel::lib {

inline constexpr std::string_view restart_to_update_id = "restart-to-update";

// Quits as Quit does, every page asked first; then the installed program
// replaces this process on the page that was on show (the base address when
// that page is not of the web app). Nothing happens when there is no program
// to start.
void restart_to_update(const shell::AppHandle& app);

}  // namespace tamsel::lib
