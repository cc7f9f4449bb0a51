/*
 * Registers an application directory's share/ files with the user's desktop on Linux and takes
 * them off again. shared_files lists what share/ holds; register_application copies each into the
 * data directory, rewriting desktop entries through entry_starting so that their Exec names the
 * installed program, and refresh_caches then runs the desktop's cache tools. registered_here reads
 * the Exec line back with started_program, which undoes exec_argument's quoting, to tell whether
 * this copy made the registration. unregister_application deletes the same list of files, then
 * prunes folders left holding only caches.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <vector>

#include "platform/desktop_registration.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

// What the refresh tools write beside the registered files.
constexpr std::array<std::string_view, 2> cache_files{"icon-theme.cache", "mimeinfo.cache"};
// The entry in the application directory starts its program by name.
constexpr std::string_view exec_prefix = "Exec=tamsel_desktop";

// The files to register: (source, registered path), relative below share/.
std::vector<fs::path> shared_files(const fs::path& application) {
    std::vector<fs::path> files;
    std::error_code error;
    const fs::path share = application / "share";
    // An error while walking stops the listing without a report, so a missing share/ yields no
    // files at all.
    for (fs::recursive_directory_iterator it(share, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path().lexically_relative(share));
    }
    // Sorted so that files are written and removed in the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// A file's content as registered: a desktop entry starts the program.
std::string registered_content(const fs::path& relative, const std::string& content, const fs::path& program) {
    return relative.extension() == ".desktop" ? entry_starting(content, program) : content;
}

bool is_below(const fs::path& path, const fs::path& ancestor) {
    const fs::path relative = path.lexically_relative(ancestor);
    // A purely lexical test: for ancestor /d, the path /d/icons gives "icons" and is below it; /d
    // itself gives "." and /e gives "../e", neither of which is below.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The tools write their caches under the umask they were given; what they
// wrote is the user's to change alone.
void not_writable_by_others(const fs::path& cache) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(cache, error);
    // A link or a missing cache is left untouched.
    if (error || !fs::is_regular_file(status)) return;
    // Only the group and other write bits are cleared; the cache keeps its other permissions.
    fs::permissions(cache, status.permissions() & ~(fs::perms::group_write | fs::perms::others_write), error);
}

void refresh_caches(const fs::path& data_home) {
    const fs::path applications = data_home / "applications", theme = data_home / "icons" / "hicolor";
    std::error_code error;
    // Skipped when the tool is not on PATH or the folder is absent; the tool's exit status is
    // ignored.
    if (auto tool = find_on_path("update-desktop-database"); tool && fs::is_directory(applications, error)) {
        (void)run_and_wait({tool->string(), "-q", applications.string()});
        not_writable_by_others(applications / "mimeinfo.cache");
    }
    // The GTK 4 tool is tried first, and the break makes sure at most one of the two runs.
    for (std::string_view name : {"gtk4-update-icon-cache", "gtk-update-icon-cache"}) {
        auto tool = find_on_path(name);
        if (!tool || !fs::is_directory(theme, error)) continue;
        (void)run_and_wait({tool->string(), "-q", "-t", "-f", theme.string()});
        not_writable_by_others(theme / "icon-theme.cache");
        break;
    }
}

}  // namespace

std::string exec_argument(const fs::path& program) {
    std::string text = program.string();
    // A path free of these characters is used bare, for example /opt/t/tamsel; /opt/my app/tamsel
    // is quoted because of its space.
    if (text.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos) return text;
    // Quoted for the command line, then each backslash once more for the string value.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$') {
            out += '\\';
            out += c;
        } else if (c == '\\') {
            // One backslash becomes four: escaped once for the quoted argument, and that pair
            // escaped again for the string value.
            out += "\\\\\\\\";
        } else if (c == '%') {
            // A percent sign is doubled so that it is not read as a field code.
            out += "%%";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string entry_starting(std::string_view entry, const fs::path& program) {
    std::string out;
    std::istringstream lines{std::string(entry)};
    for (std::string line; std::getline(lines, line);) {
        // The rest of the line after the prefix, such as the entry's arguments, is kept after the
        // new program.
        if (line.starts_with(exec_prefix)) line = "Exec=" + exec_argument(program) + line.substr(exec_prefix.size());
        // Every line ends in a newline in the output, the last one included.
        out += line + '\n';
    }
    return out;
}

namespace {

// Where a registered file goes: a folder of the user's own below the data
// directory, reached without a link, so that nothing lands in (or is
// removed from) a folder that a link leads elsewhere.
std::expected<void, std::string> check_folder(const Registration& registration, const fs::path& folder) {
    if (is_own_directory_chain(registration.data_home, folder)) return {};
    return std::unexpected(fmt::format(
        "{} is not a folder of yours below {} that only you may change (a link, or another's folder); "
        "nothing was written or removed there",
        folder.string(), registration.data_home.string()));
}

// The program a desktop entry starts, as its Exec line names it.
std::optional<fs::path> started_program(std::string_view entry) {
    std::istringstream lines{std::string(entry)};
    for (std::string line; std::getline(lines, line);) {
        // Only the first Exec line is decoded; an entry without one yields no program.
        if (!line.starts_with("Exec=")) continue;
        std::string program;
        std::string_view rest = std::string_view(line).substr(5);
        if (rest.starts_with('"')) {
            // Quoted by exec_argument: \\\\ is one backslash, \\x is x.
            for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
                // The four-backslash form exec_argument writes; together with the loop's own step,
                // i moves past all four. For example, "/a b\\\\c" decodes to /a b\c.
                if (rest[i] == '\\' && rest.substr(i).starts_with("\\\\\\\\")) {
                    program += '\\';
                    i += 3;
                } else if (rest[i] == '\\' && i + 1 < rest.size()) {
                    // Any other escaped character stands for itself, except that \n is read back
                    // as a line break.
                    program += rest[++i] == 'n' ? '\n' : rest[i];
                } else if (rest[i] == '%' && rest.substr(i).starts_with("%%")) {
                    program += '%';
                    ++i;
                } else {
                    program += rest[i];
                }
            }
        } else {
            // An unquoted Exec runs up to the first space, so "/opt/t/tamsel %u" gives
            // /opt/t/tamsel.
            program = std::string(rest.substr(0, rest.find(' ')));
        }
        return fs::path(program);
    }
    return std::nullopt;
}

// Two paths to one file, however they were reached.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code first, second;
    const fs::path resolved_a = fs::weakly_canonical(a, first), resolved_b = fs::weakly_canonical(b, second);
    // weakly_canonical resolves links in the part that exists; any error on either side counts as
    // a different file.
    return !first && !second && resolved_a == resolved_b;
}

}  // namespace

std::expected<std::size_t, std::string> register_application(const Registration& registration) {
    std::size_t written = 0;
    for (const fs::path& relative : shared_files(registration.application)) {
        auto source = read_file(registration.application / "share" / relative);
        if (!source) return std::unexpected(source.error());
        const std::string content = registered_content(relative, *source, registration.program);
        const fs::path target = registration.data_home / relative;
        // An identical registered file is skipped, so written counts only changes; an unreadable
        // or absent target counts as different.
        if (auto registered = read_file(target); registered && *registered == content) continue;
        // Shared with the desktop, which reads them as another process of the user's.
        if (auto made = create_directories(target.parent_path(), 0755); !made) return std::unexpected(made.error());
        // The folder is checked after it is made and before anything is written into it; the first
        // failure ends the loop, and files written earlier stay registered.
        if (auto mine = check_folder(registration, target.parent_path()); !mine) return std::unexpected(mine.error());
        if (auto ok = save_file(target, content, 0644); !ok) return std::unexpected(ok.error());
        ++written;
    }
    // The caches are refreshed only when something was written.
    if (written > 0) refresh_caches(registration.data_home);
    return written;
}

bool registered_here(const Registration& registration) {
    bool any = false;
    for (const fs::path& relative : shared_files(registration.application)) {
        if (relative.extension() != ".desktop") continue;
        auto registered = read_file(registration.data_home / relative);
        auto program = registered ? started_program(*registered) : std::nullopt;
        // One desktop entry that is missing, has no Exec line, or starts another program makes the
        // whole answer false.
        if (!program || !same_file(*program, registration.program)) return false;
        any = true;
    }
    // Without any desktop entry in share/, this copy is never counted as the registrant.
    return any;
}

std::expected<std::vector<fs::path>, std::string> unregister_application(const Registration& registration) {
    const std::vector<fs::path> files = shared_files(registration.application);
    std::vector<fs::path> left;
    for (const fs::path& relative : files) {
        const fs::path target = registration.data_home / relative;
        std::error_code error;
        // symlink_status makes a link in the target's place count as present, and it is then
        // removed rather than followed.
        if (!fs::exists(fs::symlink_status(target, error))) continue;
        if (!check_folder(registration, target.parent_path())) {
            left.push_back(target);
            continue;
        }
        fs::remove(target, error);
        // The first removal error ends the call; files removed before it stay removed.
        if (error) return std::unexpected("cannot remove " + target.string() + ": " + error.message());
    }
    // Unlike registration, the caches are refreshed on every call.
    refresh_caches(registration.data_home);
    for (const fs::path& relative : files) {
        remove_empty_directories((registration.data_home / relative).parent_path(), registration.data_home);
    }
    return left;
}

void remove_empty_directories(fs::path directory, const fs::path& stop) {
    std::error_code error;
    // The walk stops at stop or anywhere outside it, and at anything that is not a real directory,
    // a link to one included.
    while (is_below(directory, stop) && fs::is_directory(fs::symlink_status(directory, error))) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(directory, error)) entries.push_back(entry.path());
        if (error) return;
        auto is_cache = [](const fs::path& entry) {
            return std::ranges::find(cache_files, entry.filename().string()) != cache_files.end();
        };
        // A single entry that is not a cache keeps the directory; an empty one passes the test and
        // is removed.
        if (!std::ranges::all_of(entries, is_cache)) return;
        for (const fs::path& entry : entries) fs::remove(entry, error);
        if (!fs::remove(directory, error) || error) return;
        // For example, after the icon goes, data/icons/hicolor/48x48/apps is removed, then 48x48,
        // then hicolor if only icon-theme.cache is left in it, and so on up to data.
        directory = directory.parent_path();
    }
}

}  // namespace tamsel::platform
