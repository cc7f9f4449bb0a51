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
    for (fs::recursive_directory_iterator it(share, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path().lexically_relative(share));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A file's content as registered: a desktop entry starts the program.
std::string registered_content(const fs::path& relative, const std::string& content, const fs::path& program) {
    return relative.extension() == ".desktop" ? entry_starting(content, program) : content;
}

bool is_below(const fs::path& path, const fs::path& ancestor) {
    const fs::path relative = path.lexically_relative(ancestor);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void refresh_caches(const fs::path& data_home) {
    const fs::path applications = data_home / "applications", theme = data_home / "icons" / "hicolor";
    std::error_code error;
    if (auto tool = find_on_path("update-desktop-database"); tool && fs::is_directory(applications, error)) {
        (void)run_and_wait({tool->string(), "-q", applications.string()});
    }
    for (std::string_view name : {"gtk4-update-icon-cache", "gtk-update-icon-cache"}) {
        auto tool = find_on_path(name);
        if (!tool || !fs::is_directory(theme, error)) continue;
        (void)run_and_wait({tool->string(), "-q", "-t", "-f", theme.string()});
        break;
    }
}

}  // namespace

std::string exec_argument(const fs::path& program) {
    std::string text = program.string();
    if (text.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos) return text;
    // Quoted for the command line, then each backslash once more for the string value.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$') {
            out += '\\';
            out += c;
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '%') {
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
        if (line.starts_with(exec_prefix)) line = "Exec=" + exec_argument(program) + line.substr(exec_prefix.size());
        out += line + '\n';
    }
    return out;
}

std::expected<std::size_t, std::string> register_application(const Registration& registration) {
    std::size_t written = 0;
    for (const fs::path& relative : shared_files(registration.application)) {
        auto source = read_file(registration.application / "share" / relative);
        if (!source) return std::unexpected(source.error());
        const std::string content = registered_content(relative, *source, registration.program);
        const fs::path target = registration.data_home / relative;
        if (auto registered = read_file(target); registered && *registered == content) continue;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error) return std::unexpected("cannot create " + target.parent_path().string() + ": " + error.message());
        if (auto ok = replace_file(target, content, 0644); !ok) return std::unexpected(ok.error());
        ++written;
    }
    if (written > 0) refresh_caches(registration.data_home);
    return written;
}

bool registered_here(const Registration& registration) {
    bool any = false;
    for (const fs::path& relative : shared_files(registration.application)) {
        if (relative.extension() != ".desktop") continue;
        auto registered = read_file(registration.data_home / relative);
        const std::string exec = "\nExec=" + exec_argument(registration.program) + "\n";
        if (!registered || registered->find(exec) == std::string::npos) return false;
        any = true;
    }
    return any;
}

std::expected<void, std::string> unregister_application(const Registration& registration) {
    const std::vector<fs::path> files = shared_files(registration.application);
    for (const fs::path& relative : files) {
        std::error_code error;
        fs::remove(registration.data_home / relative, error);
        if (error)
            return std::unexpected("cannot remove " + (registration.data_home / relative).string() + ": " +
                                   error.message());
    }
    refresh_caches(registration.data_home);
    for (const fs::path& relative : files) {
        remove_empty_directories((registration.data_home / relative).parent_path(), registration.data_home);
    }
    return {};
}

void remove_empty_directories(fs::path directory, const fs::path& stop) {
    std::error_code error;
    while (is_below(directory, stop) && fs::is_directory(fs::symlink_status(directory, error))) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(directory, error)) entries.push_back(entry.path());
        if (error) return;
        auto is_cache = [](const fs::path& entry) {
            return std::ranges::find(cache_files, entry.filename().string()) != cache_files.end();
        };
        if (!std::ranges::all_of(entries, is_cache)) return;
        for (const fs::path& entry : entries) fs::remove(entry, error);
        if (!fs::remove(directory, error) || error) return;
        directory = directory.parent_path();
    }
}

}  // namespace tamsel::platform
