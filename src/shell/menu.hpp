// @brief The application menu as data: submenus of standard items, own items and separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::shell {

// Items whose label, shortcut and action the window shell supplies.
enum class StandardItem {
    about,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    fullscreen,
    zoom_in,
    zoom_out,
    actual_size,
    minimize,
    maximize,
    close_window,
};

struct StandardMenuItem {
    StandardItem kind;
    std::optional<std::string> label;  // only About carries one of the program's own
};

struct OwnMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::string accelerator;  // shell syntax: "CmdOrCtrl+Shift+H"
    // Other keys for the item, not shown in the menu, where the desktop's
    // habits have them ("F5" for reloading on Linux).
    std::vector<std::string> other_accelerators_on_linux = {};
    // Not in the menu while disabled (an offer that comes later).
    bool hidden_until_enabled = false;
};

struct Separator {};

using MenuItem = std::variant<StandardMenuItem, OwnMenuItem, Separator>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

struct MenuEvent {
    std::string id;
};

enum class KeyPlatform { macos, linux };

// What the window shell does when a standard item is chosen.
enum class StandardEffect {
    show_about,
    hide,
    hide_others,
    show_all,
    quit,
    edit,  // a WebKit editing command on the focused window's page
    toggle_fullscreen,
    zoom_in,  // the page's zoom
    zoom_out,
    actual_size,
    minimize,
    toggle_maximized,
    close_window,
};

// One row per standard item: everything the shell and its backends know about it.
struct StandardItemInfo {
    StandardItem item;
    std::string_view action;          // the action's name in a backend: "select-all"
    std::string_view label;           // or its first word, when `names_app`
    bool names_app;                   // "Quit" + " " + the application's name
    std::string_view other_label;     // on Linux desktops, where it differs; it names no application
    std::string_view mac_shortcut;    // shell syntax; empty when none
    std::string_view other_shortcut;  // the same on Linux desktops
    StandardEffect effect;
    std::string_view editing_command;  // for StandardEffect::edit: "Undo", "SelectAll", ...
};

const StandardItemInfo& standard_item(StandardItem item);

// The label the shell gives a standard item; `app_name` is the name the system
// reports for the running application, possibly empty.
std::string standard_label(StandardItem item, std::string_view app_name, KeyPlatform platform = KeyPlatform::macos);

// The standard item's shortcut in shell syntax, empty when it has none.
std::string_view standard_accelerator(StandardItem item, KeyPlatform platform);

}  // namespace tamsel::shell
