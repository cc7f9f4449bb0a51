/*
 * Describes the menu bar as data: four submenus that mix standard items with the program's own
 * items. on_menu routes clicks on the program's own items by their string id. on_menu and go_to
 * both act on the window labelled main_window_label and do nothing when it is missing. go_to also
 * needs the WebApp state, because paths such as "/app" are resolved against its base address. The
 * ids written in build_menu must match the strings on_menu compares, or the item does nothing.
 */
#include "lib/menu.hpp"

#include "lib/restart.hpp"
#include "lib/web_app.hpp"

namespace tamsel::lib {
namespace {

using shell::OwnMenuItem;
using shell::Separator;
using shell::StandardItem;
using shell::StandardMenuItem;

// A standard item with no label of its own.
StandardMenuItem standard(StandardItem kind) { return {kind, std::nullopt}; }

}  // namespace

// Every OwnMenuItem id here is answered by on_menu: "settings", "reload", "back", "forward",
// "home" and restart_to_update_id.
shell::Menu build_menu(std::string_view product_name) {
    const std::string name(product_name);
    // clang-format off
    return shell::Menu{{
        {name, true, {
            StandardMenuItem{StandardItem::about, "About " + name},
            Separator{},
            OwnMenuItem{"settings", "Settings\u2026", true, "CmdOrCtrl+,"},
            Separator{},
            standard(StandardItem::hide),
            standard(StandardItem::hide_others),
            standard(StandardItem::show_all),
            Separator{},
            OwnMenuItem{std::string(restart_to_update_id), "Restart to Update", false, "", {}, true},
            standard(StandardItem::quit),
        }},
        {"Edit", true, {
            standard(StandardItem::undo),
            standard(StandardItem::redo),
            Separator{},
            standard(StandardItem::cut),
            standard(StandardItem::copy),
            standard(StandardItem::paste),
            standard(StandardItem::select_all),
        }},
        {"View", true, {
            OwnMenuItem{"reload", "Reload", true, "CmdOrCtrl+R", {"F5"}},
            Separator{},
            OwnMenuItem{"back", "Back", true, "CmdOrCtrl+["},
            OwnMenuItem{"forward", "Forward", true, "CmdOrCtrl+]"},
            OwnMenuItem{"home", "Projects", true, "CmdOrCtrl+Shift+H"},
            Separator{},
            standard(StandardItem::zoom_in),
            standard(StandardItem::zoom_out),
            standard(StandardItem::actual_size),
            Separator{},
            standard(StandardItem::fullscreen),
        }},
        {"Window", true, {
            standard(StandardItem::minimize),
            standard(StandardItem::maximize),
            Separator{},
            standard(StandardItem::close_window),
        }},
    }};
    // clang-format on
}

void on_menu(const shell::AppHandle& app, const shell::MenuEvent& event) {
    shell::Window* window = app->window(main_window_label);
    if (window == nullptr) return;
    const std::string& id = event.id;
    if (id == "home") {
        go_to(app, "/app");
    } else if (id == "back") {
        (void)window->eval("history.back()");
    } else if (id == "reload") {
        (void)window->reload();
    } else if (id == "forward") {
        (void)window->eval("history.forward()");
    } else if (id == "settings") {
        go_to(app, "/user-settings");
    } else if (id == restart_to_update_id) {
        restart_to_update(app);
    }
}

void go_to(const shell::AppHandle& app, std::string_view path) {
    shell::Window* window = app->window(main_window_label);
    if (window == nullptr) return;
    const WebApp* web_app = app->try_state<WebApp>();
    if (web_app == nullptr) return;
    auto target = url::Url::parse(path, &web_app->base_url);
    // A path that does not parse leaves the window where it is.
    if (!target) return;
    (void)window->navigate(*target);
}

}  // namespace tamsel::lib
