/*
 * Builds the commands that replace an app as administrator: each value becomes one single-quoted
 * shell word, these fill a shell command that swaps through osascript or falls back to moves, and
 * that command is wrapped in an AppleScript literal for do shell script.
 */
#include "platform/macos/privileged_swap.hpp"

#include <fmt/format.h>

#include "url/unicode.hpp"

namespace tamsel::platform::macos {

const std::string_view swap_script =
    "function run(argv) {\n"
    "  ObjC.import(\"stdio\");\n"
    "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
    "}";

// For example it's becomes 'it'\''s': the quote closes, an escaped quote follows, and quoting
// reopens.
std::string shell_word(std::string_view value) {
    const std::string text = url::to_valid_utf8(value);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string privileged_shell_command(std::string_view new_app, std::string_view app, std::string_view backup) {
    const std::string script = shell_word(swap_script);
    const std::string n = shell_word(new_app), a = shell_word(app), b = shell_word(backup);
    // When the swap succeeds the new app's path holds the old app and is removed; when it fails,
    // the app moves to the backup and the new app moves in, the backup being moved back with
    // status 1 if that move fails; other output exits 1. Doubled braces are literal shell braces.
    return fmt::format(
        "case \"$(/usr/bin/osascript -l JavaScript -e {0} {1} {2} 2>/dev/null)\" in swapped) rm -rf {1};; "
        "failed) mv -f {2} {3} && {{ mv -f {1} {2} || {{ mv -f {3} {2}; exit 1; }}; }} && rm -rf {3};; "
        "*) exit 1;; esac",
        script, n, a, b);
}

std::string privileged_applescript(std::string_view new_app, std::string_view app, std::string_view backup) {
    std::string literal = "\"";
    // Backslashes and double quotes are escaped for the AppleScript string; the single-quoted
    // shell words pass through unchanged.
    for (char c : privileged_shell_command(new_app, app, backup)) {
        if (c == '\\') {
            literal += "\\\\";
        } else if (c == '"') {
            literal += "\\\"";
        } else {
            literal.push_back(c);
        }
    }
    literal.push_back('"');
    return "do shell script " + literal + " with administrator privileges";
}

}  // namespace tamsel::platform::macos
