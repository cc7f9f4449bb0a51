// @brief The application as the user's desktop knows it: its entry, icons and metainfo, registered for one user.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// An application directory whose share/ holds the desktop's files, named as
// the desktop wants them (share/applications/ID.desktop, share/icons/...,
// share/metainfo/...), registered in the user's data directory.
struct Registration {
    std::filesystem::path application;  // the application directory
    std::filesystem::path program;      // its program, which the entries start
    std::filesystem::path data_home;    // the user's data directory (~/.local/share)
};

// Copies every file of the application's share/ into the data directory, the
// desktop entries with their Exec set to the program, and writes only those
// whose content differs, in folders made 0755 whatever the umask and refused
// when they are reached through a link or are not the user's own. The desktop's caches are refreshed, where their tools
// exist, when something was written. Yields how many files were written.
std::expected<std::size_t, std::string> register_application(const Registration& registration);

// Whether the registered entries start this program (compared as resolved
// paths): this copy registered them.
bool registered_here(const Registration& registration);

// Removes what register_application wrote, and the directories below the
// data directory that hold nothing else; refreshes the caches. A file in a
// folder that is not the user's own, or is reached through a link, is left
// alone, and named in the result.
std::expected<std::vector<std::filesystem::path>, std::string> unregister_application(const Registration& registration);

// Removes `directory` and its parents up to `stop` (not included) while they
// hold nothing but the desktop's caches.
void remove_empty_directories(std::filesystem::path directory, const std::filesystem::path& stop);

// The program as an argument of a desktop entry's Exec key, quoted where the
// desktop entry format asks for it.
std::string exec_argument(const std::filesystem::path& program);

// An application directory's desktop entry (whose Exec names its program
// alone) made to start `program` where it is installed.
std::string entry_starting(std::string_view entry, const std::filesystem::path& program);

}  // namespace tamsel::platform
