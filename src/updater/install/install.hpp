// @brief Installing a verified archive in place of the installed application.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/install_target.hpp"
#include "updater/install/unpack.hpp"
#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// The operating-system operations installation needs. The defaults are the
// system's; tests override single operations to produce faults.
class InstallOps {
public:
    virtual ~InstallOps() = default;
    // Swaps the two directory entries atomically.
    virtual std::error_code exchange(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Moves `new_app` to `app` as the administrator, keeping the old app at `backup` until done.
    virtual std::expected<void, std::string> privileged_replace(const std::filesystem::path& new_app,
                                                                const std::filesystem::path& app,
                                                                const std::filesystem::path& backup);
    // Runs "touch" on the path and ignores the outcome.
    virtual void touch(const std::filesystem::path& path);
    virtual std::optional<std::filesystem::path> temp_directory();
    virtual std::optional<std::filesystem::path> home_directory();

    // What privileged_replace runs the moves through; tests put a stand-in here.
    std::optional<std::filesystem::path> elevation_program = platform::elevation_program();
};

// The moves privileged_replace runs, a fixed script taking NEW, APP and
// BACKUP as "$1", "$2" and "$3": paths are never part of the script text.
extern const std::string_view fallback_move_script;

// Fills a new directory with what should be there; an error leaves everything as it was.
using FillDirectory = std::function<std::expected<void, UpdateError>(const std::filesystem::path& directory)>;

// Has `fill` make the new application in a work directory beside `bundle`
// (for the owner alone until it is done), then puts it in place of `bundle`:
// an atomic exchange where the volume allows, else two moves with the old
// application restored on failure, else (without permission) the privileged
// replacement. When neither replacing nor restoring works, the old
// application is kept under a visible name that the error gives. An absent
// `bundle` is put in place with one rename. Work directories are locked while
// in use and removed when done.
std::expected<void, UpdateError> replace_application(const std::filesystem::path& bundle, const FillDirectory& fill,
                                                     InstallOps& ops);

// Unpacks `archive` (a release archive, or the plain canonical tree a delta
// rebuilt) and, when it holds a complete application whose program is the
// announced release for this machine, puts it in place of the marked
// application directory, with replace_application.
std::expected<void, UpdateError> install_update(const InstallTarget& update, std::span<const unsigned char> archive,
                                                InstallOps& ops, Compression compression = Compression::gzip);

// Removes the work directories that killed installations left in the places
// an installation of `bundle` uses, unless one is locked (in use) or keeps
// an old application (a backup with its "current_app"). Returns what it removed.
std::vector<std::filesystem::path> remove_leftover_work_directories(const std::filesystem::path& bundle,
                                                                    InstallOps& ops);

// "Tamsel (previous version).app" for ".../Tamsel.app".
std::filesystem::path kept_backup_name(const std::filesystem::path& bundle);

}  // namespace tamsel::updater
