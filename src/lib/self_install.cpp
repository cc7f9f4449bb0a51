/*
 * Installs, uninstalls and keeps registered the running copy of the program: a directory marked as
 * an application, with the executable inside. install_copy copies that directory into a chosen or
 * default folder through the updater's replace step, then writes the desktop registration.
 * uninstall_copy removes only a copy that a desktop entry starts, then its web data when asked,
 * then folders left empty. keep_registration_current rewrites an installed copy's registration.
 * All of them work from the RunningCopy that running_copy finds through the starting executable.
 */
#include "lib/self_install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "log/log.hpp"
#include "platform/desktop_registration.hpp"
#include "platform/files.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/bundle.hpp"

namespace tamsel::lib {
namespace {

namespace fs = std::filesystem;

bool is_empty_directory(const fs::path& path) {
    std::error_code error;
    // A path that cannot be read counts as not empty, so it is refused rather than written into.
    return fs::is_empty(path, error) && !error;
}

bool is_below(const fs::path& path, const fs::path& ancestor) {
    // This is purely lexical and follows no links. "/a/b/c" against "/a" gives "b/c", which is
    // below. "/a" itself gives ".", and "/x" gives "../x"; neither is below.
    const fs::path relative = path.lexically_relative(ancestor);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::expected<platform::Registration, std::string> registration_of(const fs::path& directory, const fs::path& program) {
    auto data_home = platform::user_data_directory();
    if (!data_home) return std::unexpected(std::string("the home directory is not known"));
    // The user's data directory goes in as data_home, which uninstall later removes when empty.
    return platform::Registration{directory, directory / program, *data_home};
}

std::optional<fs::path> default_directory(std::string_view identifier) {
    auto home = platform::home_directory();
    if (!home) return std::nullopt;
    return *home / ".local" / "opt" / std::string(identifier);
}

// Why `target` may not receive a copy, if it may not.
std::optional<std::string> refuse_target(const fs::path& target, const fs::path& source, std::string_view name) {
    // Installing into a folder inside the source would copy the copy into itself.
    if (is_below(target, source)) return fmt::format("{} lies inside the copy being installed", target.string());
    struct stat info;
    // Any lstat failure, not only a missing path, lets the target through to be created.
    if (::lstat(target.c_str(), &info) != 0) return std::nullopt;  // made anew
    if (S_ISLNK(info.st_mode)) return fmt::format("{} is a symbolic link; name the directory itself", target.string());
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a directory", target.string());
    // An earlier application directory or an empty folder may be reused; a folder with other
    // contents is left alone.
    if (updater::has_application_mark(target) || is_empty_directory(target)) return std::nullopt;
    return fmt::format("{} holds files that are not a {} application; choose a new or empty directory", target.string(),
                       name);
}

}  // namespace

std::expected<RunningCopy, std::string> running_copy() {
    const auto& executable = updater::starting_executable();
    if (!executable) return std::unexpected(executable.error().message());
    auto directory = updater::bundle_path_for(*executable);
    if (!directory) return std::unexpected(directory.error().message());
    // The program is kept as a bare file name so it can be joined to whatever directory a copy
    // lands in.
    return RunningCopy{*directory, executable->filename()};
}

std::expected<std::string, std::string> install_copy(const RunningCopy& copy, const std::optional<fs::path>& target,
                                                     std::string_view identifier, std::string_view name,
                                                     updater::InstallOps& ops) {
    if (!updater::has_application_mark(copy.directory)) {
        return std::unexpected(
            fmt::format("{} is not an application directory (it has no `{}`), so there is "
                        "nothing to install from it",
                        copy.directory.string(), updater::application_directory_mark));
    }
    // With no target and identifier "x", this gives ~/.local/opt/x. With no home directory known,
    // the user must name a directory.
    auto chosen = target ? target : default_directory(identifier);
    if (!chosen) return std::unexpected(std::string("the home directory is not known; name a directory"));
    fs::path directory = fs::absolute(*chosen).lexically_normal();
    // A trailing slash, as in "/opt/a/", leaves an empty last component after normalising. Taking
    // parent_path gives "/opt/a", so filename() below is "a".
    if (!directory.has_filename()) directory = directory.parent_path();
    // Recorded as the running copy will see itself: the folders above it
    // resolved, the directory itself as named (a link there is refused).
    std::error_code resolving;
    const fs::path destination = fs::weakly_canonical(directory.parent_path(), resolving) / directory.filename();
    if (resolving) return std::unexpected(fmt::format("cannot resolve {}: {}", directory.string(), resolving.message()));

    // Installing onto the running copy itself skips the copying and only writes the registration
    // again.
    if (destination != copy.directory) {
        if (auto refused = refuse_target(destination, copy.directory, name)) {
            return std::unexpected(*refused + "; nothing was changed");
        }
        // Folders others may enter but not change, whatever the umask: the
        // program in them is started from the desktop's entry.
        if (auto made = platform::create_directories(destination.parent_path(), 0755); !made) {
            return std::unexpected(made.error());
        }
        // The fill function copies into the fresh directory it is given and checks that the
        // program is there. A failure in either step fails the whole replacement.
        auto copied = updater::replace_application(
            destination,
            [&](const fs::path& fresh) -> std::expected<void, updater::UpdateError> {
                if (auto ok = platform::copy_tree(copy.directory, fresh); !ok) {
                    return std::unexpected(updater::UpdateError::io(ok.error()));
                }
                return updater::check_application(fresh, copy.program);
            },
            ops);
        if (!copied) {
            return std::unexpected(fmt::format("cannot install in {}: {}; nothing was changed", destination.string(),
                                               copied.error().describe()));
        }
    }
    auto registration = registration_of(destination, copy.program);
    if (!registration) return std::unexpected(registration.error());
    // When this fails, the copied files stay in place, and the message says they were installed.
    if (auto registered = platform::register_application(*registration); !registered) {
        return std::unexpected(fmt::format("installed in {}, but not added to the application menu: {}",
                                           destination.string(), registered.error()));
    }
    return fmt::format("Installed {} in {}; it is in your application menu.", name, destination.string());
}

std::expected<std::string, std::string> uninstall_copy(const RunningCopy& copy, std::string_view identifier,
                                                       std::string_view name, bool purge) {
    if (!updater::has_application_mark(copy.directory)) {
        return std::unexpected(fmt::format("{} is not an installed {} (it has no `{}`); nothing was removed",
                                           copy.directory.string(), name, updater::application_directory_mark));
    }
    auto registration = registration_of(copy.directory, copy.program);
    if (!registration) return std::unexpected(registration.error());
    // Only the copy that the desktop's entry starts is installed; an unpacked
    // download, or a copy whose entry now starts another, is the user's to delete.
    if (!platform::registered_here(*registration)) {
        return std::unexpected(fmt::format("{} is not an installed {}: no entry of the desktop starts it; nothing was "
                                           "removed (delete the folder yourself if you no longer want it)",
                                           copy.directory.string(), name));
    }
    // On success, this yields the paths that unregistering left alone, which the final message
    // lists.
    auto unregistered = platform::unregister_application(*registration);
    if (!unregistered) return std::unexpected(unregistered.error());
    if (auto error = platform::remove_tree(copy.directory)) {
        return std::unexpected(fmt::format("cannot remove {}: {}", copy.directory.string(), error.message()));
    }
    const auto home = platform::home_directory().value_or("/");
    // Parent folders such as ~/.local/opt are tidied only for a copy in the default place. The
    // home directory, or "/" when it is unknown, is passed as the limit.
    if (copy.directory == default_directory(identifier))
        platform::remove_empty_directories(copy.directory.parent_path(), home);

    std::vector<fs::path> web_data;
    // The web data is a folder named by the identifier under both the data and the cache
    // directory. A base that is not known is skipped.
    for (const auto& base : {platform::user_data_directory(), platform::user_cache_directory()}) {
        if (base) web_data.push_back(*base / std::string(identifier));
    }
    if (purge) {
        for (const fs::path& path : web_data) {
            if (auto error = platform::remove_tree(path)) {
                // A purge stops at the first folder it cannot remove, and by then the program
                // itself is already gone.
                return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), error.message()));
            }
        }
    }
    for (const fs::path& path : web_data) platform::remove_empty_directories(path.parent_path(), home);
    platform::remove_empty_directories(registration->data_home, home);

    std::string said = fmt::format("Removed {} from {}.", name, copy.directory.string());
    std::string kept;
    for (const fs::path& path : web_data) {
        std::error_code error;
        // Whatever is still there, such as data kept because --purge was not given, is named so
        // the user knows where it is. With both kept, the paths are joined by " and ".
        if (fs::exists(path, error)) kept += (kept.empty() ? "" : " and ") + path.string();
    }
    if (!kept.empty()) said += fmt::format(" Your logins and its storage stay in {}; --purge removes them too.", kept);
    for (const fs::path& path : *unregistered) {
        said += fmt::format(" {} was left alone: its folder is reached through a link, or is not yours alone.",
                            path.string());
    }
    return said;
}

void keep_registration_current(const RunningCopy& copy) {
    // Only a marked copy that a desktop entry starts is touched, so a copy run from elsewhere
    // never writes an entry.
    if (!updater::has_application_mark(copy.directory)) return;
    auto registration = registration_of(copy.directory, copy.program);
    if (!registration || !platform::registered_here(*registration)) return;
    auto written = platform::register_application(*registration);
    if (!written) {
        log::error("cannot bring the desktop entry up to date: {}", written.error());
    } else if (*written > 0) {
        log::debug("brought {} registered files up to date with this release", *written);
    }
}

}  // namespace tamsel::lib
