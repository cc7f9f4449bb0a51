// @brief The window shell's backend over GTK 4 and WebKitGTK 6.0.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "config/context.hpp"
#include "shell/backend.hpp"

namespace tamsel::shell::gtk {

// Fails when the display cannot be opened.
std::expected<std::unique_ptr<Backend>, std::string> create_backend(const config::AppContext& context);

}  // namespace tamsel::shell::gtk
