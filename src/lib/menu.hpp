// @brief The application menu and its commands on the main window.
#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "shell/menu.hpp"

namespace tamsel::lib {

// Built once at set-up; `product_name` titles the first submenu.
shell::Menu build_menu(std::string_view product_name);

// Acts on the program's own items; every failure is dropped.
void on_menu(const shell::AppHandle& app, const shell::MenuEvent& event);

// Sends the main window to `path` resolved against the web application's base address.
void go_to(const shell::AppHandle& app, std::string_view path);

}  // namespace tamsel::lib
