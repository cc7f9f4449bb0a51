/*
 * Gives each StandardItem one constant row: action name, labels, shortcuts for both platforms,
 * effect and WebKit editing command. standard_item looks a row up by indexing the table with the
 * enum's value, which the static_assert keeps correct. standard_label and standard_accelerator
 * pick the Linux or macOS columns from that row.
 */
#include "shell/menu.hpp"

#include <array>

namespace tamsel::shell {
namespace {

using I = StandardItem;
using E = StandardEffect;

// Linux desktops toggle full screen with F11, have no Hide Others, and hide
// nothing but a window, which they call minimising.
constexpr std::array<StandardItemInfo, 18> items{{
    {I::about, "about", "About", true, "", "", "", E::show_about, ""},
    {I::hide, "hide", "Hide", true, "Minimise", "CmdOrCtrl+H", "CmdOrCtrl+H", E::hide, ""},
    {I::hide_others, "hide-others", "Hide Others", false, "", "Alt+CmdOrCtrl+H", "", E::hide_others, ""},
    {I::show_all, "show-all", "Show All", false, "", "", "", E::show_all, ""},
    {I::quit, "quit", "Quit", true, "", "CmdOrCtrl+Q", "CmdOrCtrl+Q", E::quit, ""},
    {I::undo, "undo", "Undo", false, "", "CmdOrCtrl+Z", "CmdOrCtrl+Z", E::edit, "Undo"},
    {I::redo, "redo", "Redo", false, "", "Shift+CmdOrCtrl+Z", "Shift+CmdOrCtrl+Z", E::edit, "Redo"},
    {I::cut, "cut", "Cut", false, "", "CmdOrCtrl+X", "CmdOrCtrl+X", E::edit, "Cut"},
    {I::copy, "copy", "Copy", false, "", "CmdOrCtrl+C", "CmdOrCtrl+C", E::edit, "Copy"},
    {I::paste, "paste", "Paste", false, "", "CmdOrCtrl+V", "CmdOrCtrl+V", E::edit, "Paste"},
    {I::select_all, "select-all", "Select All", false, "", "CmdOrCtrl+A", "CmdOrCtrl+A", E::edit, "SelectAll"},
    {I::fullscreen, "fullscreen", "Toggle Full Screen", false, "", "Ctrl+CmdOrCtrl+F", "F11", E::toggle_fullscreen,
     ""},
    {I::zoom_in, "zoom-in", "Zoom In", false, "", "CmdOrCtrl++", "CmdOrCtrl++", E::zoom_in, ""},
    {I::zoom_out, "zoom-out", "Zoom Out", false, "", "CmdOrCtrl+-", "CmdOrCtrl+-", E::zoom_out, ""},
    {I::actual_size, "actual-size", "Actual Size", false, "", "CmdOrCtrl+0", "CmdOrCtrl+0", E::actual_size, ""},
    {I::minimize, "minimize", "Minimize", false, "", "CmdOrCtrl+M", "CmdOrCtrl+M", E::minimize, ""},
    {I::maximize, "zoom", "Zoom", false, "", "", "", E::toggle_maximized, ""},
    {I::close_window, "close-window", "Close Window", false, "", "CmdOrCtrl+W", "CmdOrCtrl+W", E::close_window, ""},
}};

// Evaluated at compile time: true only when row i holds the item whose enum value is i. A row
// added, dropped or moved out of order stops the build.
constexpr bool rows_in_enum_order() {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (static_cast<std::size_t>(items[i].item) != i) return false;
    }
    return true;
}
static_assert(rows_in_enum_order(), "one row per StandardItem, in its order");

}  // namespace

// No bounds check: each of the 18 enumerators has its row, which the assertion checks by position.
const StandardItemInfo& standard_item(StandardItem item) { return items[static_cast<std::size_t>(item)]; }

std::string standard_label(StandardItem item, std::string_view app_name, KeyPlatform platform) {
    const StandardItemInfo& info = standard_item(item);
    // A Linux label replaces the whole label and never gets the application name: hide reads
    // "Minimise" on Linux.
    if (platform == KeyPlatform::linux && !info.other_label.empty()) return std::string(info.other_label);
    std::string label(info.label);
    // Example: quit with app_name "Tamsel" gives "Quit Tamsel"; with an empty name, just "Quit".
    if (info.names_app && !app_name.empty()) {
        label += ' ';
        label += app_name;
    }
    return label;
}

std::string_view standard_accelerator(StandardItem item, KeyPlatform platform) {
    const StandardItemInfo& info = standard_item(item);
    // Every platform but macOS takes the other column, so fullscreen is "F11" on Linux and
    // "Ctrl+CmdOrCtrl+F" on macOS.
    return platform == KeyPlatform::macos ? info.mac_shortcut : info.other_shortcut;
}

}  // namespace tamsel::shell
