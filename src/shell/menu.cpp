#include "shell/menu.hpp"

namespace tamsel::shell {
namespace {

std::string with_app_name(std::string_view word, std::string_view app_name) {
    std::string label(word);
    if (!app_name.empty()) {
        label += ' ';
        label += app_name;
    }
    return label;
}

}  // namespace

std::string standard_label(StandardItem item, std::string_view app_name) {
    switch (item) {
        case StandardItem::about: return with_app_name("About", app_name);
        case StandardItem::hide: return with_app_name("Hide", app_name);
        case StandardItem::hide_others: return "Hide Others";
        case StandardItem::show_all: return "Show All";
        case StandardItem::quit: return with_app_name("Quit", app_name);
        case StandardItem::undo: return "Undo";
        case StandardItem::redo: return "Redo";
        case StandardItem::cut: return "Cut";
        case StandardItem::copy: return "Copy";
        case StandardItem::paste: return "Paste";
        case StandardItem::select_all: return "Select All";
        case StandardItem::fullscreen: return "Toggle Full Screen";
        case StandardItem::minimize: return "Minimize";
        case StandardItem::maximize: return "Zoom";
        case StandardItem::close_window: return "Close Window";
    }
    return {};
}

std::string_view standard_accelerator(StandardItem item, KeyPlatform platform) {
    const bool mac = platform == KeyPlatform::macos;
    switch (item) {
        case StandardItem::hide: return "CmdOrCtrl+H";
        case StandardItem::hide_others: return mac ? "Alt+CmdOrCtrl+H" : "";
        case StandardItem::quit: return "CmdOrCtrl+Q";
        case StandardItem::undo: return "CmdOrCtrl+Z";
        case StandardItem::redo: return "Shift+CmdOrCtrl+Z";
        case StandardItem::cut: return "CmdOrCtrl+X";
        case StandardItem::copy: return "CmdOrCtrl+C";
        case StandardItem::paste: return "CmdOrCtrl+V";
        case StandardItem::select_all: return "CmdOrCtrl+A";
        // Linux desktops toggle full screen with F11; macOS with Control-Command-F.
        case StandardItem::fullscreen: return mac ? "Ctrl+CmdOrCtrl+F" : "F11";
        case StandardItem::minimize: return "CmdOrCtrl+M";
        case StandardItem::close_window: return "CmdOrCtrl+W";
        case StandardItem::about:
        case StandardItem::show_all:
        case StandardItem::maximize: return "";
    }
    return "";
}

}  // namespace tamsel::shell
