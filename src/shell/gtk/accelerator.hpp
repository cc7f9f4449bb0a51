// @brief Shell shortcut syntax ("CmdOrCtrl+Shift+H") to GTK accelerator syntax ("<Control><Shift>h").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::shell::gtk {

std::optional<std::string> to_gtk_accelerator(std::string_view shortcut);

}  // namespace tamsel::shell::gtk
