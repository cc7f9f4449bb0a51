// The macOS port's texts: plain strings, so they are checked on every platform.
#include <gtest/gtest.h>

#include "platform/macos/open_command.hpp"
#include "platform/macos/privileged_swap.hpp"

namespace {

using namespace tamsel::platform::macos;

TEST(MacosTexts, OpenCommandEndsOptions) {
    // open_command puts "--" before the argument, so a target that starts with a dash, such as "-a
    // Calculator", reaches /usr/bin/open as one operand and is not read as options.
    EXPECT_EQ(open_command("-a Calculator"), (std::vector<std::string>{"/usr/bin/open", "--", "-a Calculator"}));
}

TEST(MacosTexts, PrivilegedSwapQuotesForTheShellAndForAppleScript) {
    EXPECT_EQ(shell_word("/Applications/Tamsel.app"), "'/Applications/Tamsel.app'");
    // Inside single quotes only the quote itself needs care: each ' becomes '\'' (close, escaped
    // quote, reopen), while spaces, double quotes and backslashes pass through unchanged.
    EXPECT_EQ(shell_word("/Volumes/My Disk/It's \"here\"\\x"), R"('/Volumes/My Disk/It'\''s "here"\x')");
    // Each byte that is not valid text is replaced by the same three-byte sequence before quoting,
    // so the shell never receives raw invalid bytes.
    EXPECT_EQ(shell_word("/tmp/bad\xff\xfename"), "'/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBDname'");

    const std::string command = privileged_shell_command("/tmp/x_updated_appAb3dE9", "/Applications/My 'App'.app",
                                                         "/tmp/x_current_appZz9yY1/current_app");
    const std::string script = shell_word(swap_script);
    // The command acts on what the script prints. On "swapped" it removes the old copy left in the
    // updated path. On "failed" it moves the current app aside, moves the update in, and moves the
    // current app back (exit 1) if that second move fails. Any other output, including the
    // script's silenced errors, exits 1.
    EXPECT_EQ(command,
              "case \"$(/usr/bin/osascript -l JavaScript -e " + script +
                  " '/tmp/x_updated_appAb3dE9' '/Applications/My '\\''App'\\''.app' 2>/dev/null)\" in swapped) rm -rf "
                  "'/tmp/x_updated_appAb3dE9';; failed) mv -f '/Applications/My '\\''App'\\''.app' "
                  "'/tmp/x_current_appZz9yY1/current_app' && { mv -f '/tmp/x_updated_appAb3dE9' "
                  "'/Applications/My '\\''App'\\''.app' || { mv -f '/tmp/x_current_appZz9yY1/current_app' "
                  "'/Applications/My '\\''App'\\''.app'; exit 1; }; } && rm -rf "
                  "'/tmp/x_current_appZz9yY1/current_app';; *) exit 1;; esac");
    // The script reports "swapped" only when renamex_np returns 0 for the two paths in argv;
    // anything else is "failed".
    EXPECT_EQ(swap_script,
              "function run(argv) {\n  ObjC.import(\"stdio\");\n  return $.renamex_np(argv[0], argv[1], 2) === 0 ? "
              "\"swapped\" : \"failed\";\n}");

    const std::string applescript = privileged_applescript("/n", "/a\\b\"c", "/b");
    std::string literal;
    for (char c : privileged_shell_command("/n", "/a\\b\"c", "/b")) {
        // Builds the expected AppleScript string literal by putting a backslash before each
        // backslash and double quote of the shell command.
        literal += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : std::string(1, c);
    }
    EXPECT_EQ(applescript, "do shell script \"" + literal + "\" with administrator privileges");
    // The path's backslash and double quote appear escaped for AppleScript inside the shell's
    // single quotes.
    EXPECT_NE(applescript.find(R"('/a\\b\"c')"), std::string::npos);
}

}  // namespace
