// @brief The window shell's backend over GTK 4 and WebKitGTK 6.0.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "config/embedded.hpp"
#include "shell/backend.hpp"

namespace tamsel::shell::gtk {

struct BackendSettings {
    // The application's unique id on the session bus, its windows' class and
    // the name of its per-user web data directories.
    std::string application_id;
    std::string application_name;
    // Shown by the About dialog.
    std::string version;
    std::string description;
    config::Icon icon;
};

// Fails when the display cannot be opened.
std::expected<std::unique_ptr<Backend>, std::string> create_backend(BackendSettings settings);

}  // namespace tamsel::shell::gtk
