/*
 * Converts a shortcut by splitting it on '+'. Each part before the last goes through the modifier
 * table, and the last goes through the key table. GTK then parses the result, which turns away key
 * names it does not know.
 */
#include "shell/gtk/accelerator.hpp"

#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace tamsel::shell::gtk {
namespace {

// Matched exactly and case-sensitively; all four spellings of control give "<Control>".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> modifiers{{
    {"CmdOrCtrl", "<Control>"},
    {"CommandOrControl", "<Control>"},
    {"Ctrl", "<Control>"},
    {"Control", "<Control>"},
    {"Shift", "<Shift>"},
    {"Alt", "<Alt>"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> named_keys{{
    {"+", "plus"},
    {",", "comma"},
    {".", "period"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"-", "minus"},
    {"=", "equal"},
    {"/", "slash"},
    {";", "semicolon"},
}};

}  // namespace

std::optional<std::string> to_gtk_accelerator(std::string_view shortcut) {
    std::string out;
    while (true) {
        // For "CmdOrCtrl++" the search from index 1 splits off "CmdOrCtrl", then finds no
        // separator in the remaining "+", which becomes "plus".
        std::size_t plus = shortcut.find('+', 1);  // a lone "+" key is not a separator
        std::string_view part = shortcut.substr(0, plus);
        if (plus == std::string_view::npos) {
            std::string key(part);
            for (const auto& [symbol, name] : named_keys) {
                if (part == symbol) key = name;
            }
            // A single letter is lowered, "H" to "h"; longer names such as "F5" pass unchanged.
            if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
            out += key;
            break;
        }
        bool known = false;
        for (const auto& [name, gtk_name] : modifiers) {
            if (part == name) {
                out += gtk_name;
                known = true;
            }
        }
        // An unknown or misspelt modifier rejects the whole shortcut.
        if (!known) return std::nullopt;
        shortcut.remove_prefix(plus + 1);
    }
    guint key = 0;
    GdkModifierType mods{};
    if (!gtk_accelerator_parse(out.c_str(), &key, &mods) || key == 0) return std::nullopt;
    return out;
}

}  // namespace tamsel::shell::gtk
