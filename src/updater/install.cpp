/*
 * Replaces an application directory with the contents of an archive. install_update unpacks the
 * archive into a fresh directory on the bundle's device and then swaps it with the bundle. It
 * tries an exchange first, falls back to two renames with a way back when the exchange fails for
 * reasons other than permission, and uses a privileged replace through InstallOps when permission
 * is refused. Two WorkDirectory guards, one for the backup and one for the unpacked tree, delete
 * what they hold on return unless released. keep_backup moves or keeps the old app when a failure
 * left nothing at the bundle path.
 */
#include "updater/install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <random>
#include <utility>

#include "log/log.hpp"
#include "updater/unpack.hpp"

namespace tamsel::updater {
namespace {

namespace fs = std::filesystem;

bool is_permission_error(const std::error_code& error) {
    // Permission errors are kept apart because they lead to the privileged replace instead of the
    // rename fallback.
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink counts as existing. An error
    // leaves the status unknown, which reads as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

// A work directory removed with its content when the guard ends, unless released.
class WorkDirectory {
public:
    WorkDirectory() = default;
    explicit WorkDirectory(fs::path path) : path_(std::move(path)) {}
    // Moving empties the source, so only one guard ever owns a directory.
    WorkDirectory(WorkDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkDirectory& operator=(WorkDirectory&& other) noexcept {
        // The directory this guard already holds is deleted before it takes over the other's.
        remove();
        path_ = std::exchange(other.path_, {});
        return *this;
    }
    ~WorkDirectory() { remove(); }

    const fs::path& path() const { return path_; }
    void remove() {
        if (path_.empty()) return;
        std::error_code ignored;
        // Errors are ignored: a directory that cannot be removed is left behind and is no longer
        // managed.
        fs::remove_all(path_, ignored);
        path_.clear();
    }
    // Stops managing the directory; it stays where it is.
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// A new empty directory named `prefix` and six random characters; a name in
// use is replaced by another.
std::expected<WorkDirectory, UpdateError> create_work_directory(const fs::path& parent, std::string_view prefix) {
    static constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Six characters from 62 give about 5.7e10 names. A clash makes mkdir fail with EEXIST, so
    // checking a name and creating it are one step.
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name.push_back(characters[pick(random)]);
        fs::path path = parent / name;
        // The mode 0777 is narrowed by the process umask.
        if (::mkdir(path.c_str(), 0777) == 0) return WorkDirectory(path);
        // Only a name clash is retried. Any other errno fails at once.
        if (errno != EEXIST) {
            std::error_code error(errno, std::system_category());
            return std::unexpected(UpdateError::io(fmt::format("{}: {}", path.string(), error.message()), error));
        }
    }
    // Reached only after 1000 names in a row were already taken.
    return std::unexpected(UpdateError::io(fmt::format("no free name for a directory in {}", parent.string()),
                                           std::make_error_code(std::errc::file_exists)));
}

// The first candidate on the bundle's device: the temporary directory, then
// the directory that holds the bundle.
std::expected<fs::path, UpdateError> work_directory(const fs::path& bundle, dev_t device, InstallOps& ops) {
    // Renames work only within one filesystem, so the work directory must share the bundle's
    // st_dev. A candidate that is missing or cannot be stat'ed is skipped.
    std::optional<fs::path> candidates[] = {ops.temp_directory(), bundle.parent_path()};
    for (const auto& candidate : candidates) {
        struct stat info;
        if (candidate && ::stat(candidate->c_str(), &info) == 0 && info.st_dev == device) return *candidate;
    }
    return std::unexpected(UpdateError::not_same_mount());
}

// After replacing and restoring failed: keep the old app where the user can
// find it. Returns where it was left, or nothing when the app is in place or
// there is nothing to keep.
std::optional<fs::path> keep_backup(const fs::path& bundle, WorkDirectory& backup_directory,
                                    const fs::path& backup_location, InstallOps& ops) {
    // Either the app is back at the bundle path or there is no backup; in both cases the backup
    // directory is deleted with its content.
    if (exists_no_follow(bundle) || !exists_no_follow(backup_location)) {
        backup_directory.remove();
        return std::nullopt;
    }
    // For example, "Example.app" gives "Example (previous version).app".
    const fs::path name = kept_backup_name(bundle);
    std::optional<fs::path> places[] = {bundle.has_parent_path() ? std::optional(bundle.parent_path()) : std::nullopt,
                                        ops.home_directory()};
    // The bundle's parent is tried first, then the home directory. A place that already holds that
    // name is skipped, so an older kept backup is never overwritten.
    for (const auto& place : places) {
        if (!place || exists_no_follow(*place / name)) continue;
        // ops.rename returns an error code, so `!` means the move succeeded, and the now empty
        // backup directory is deleted.
        if (!ops.rename(backup_location, *place / name)) {
            backup_directory.remove();
            return *place / name;
        }
    }
    // When no place took the backup, the guard is released so the old app stays inside the backup
    // directory, and that path is returned.
    backup_directory.release();
    return backup_location;
}

}  // namespace

fs::path kept_backup_name(const fs::path& bundle) {
    fs::path name = bundle.stem().string() + " (previous version)";
    // The extension goes after the suffix. A bundle without an extension gets just its stem and
    // the suffix.
    if (bundle.has_extension()) name += bundle.extension();
    return name;
}

std::expected<void, UpdateError> install_update(const PendingUpdate& update, std::span<const unsigned char> archive,
                                                InstallOps& ops) {
    const fs::path& bundle = update.bundle_path;
    if (!ops.is_application_directory(bundle))
        return std::unexpected(UpdateError::not_an_app_directory(bundle.string()));

    struct stat bundle_info;
    // lstat rather than stat, so the device compared is that of the bundle entry itself even when
    // it is a symlink.
    if (::lstat(bundle.c_str(), &bundle_info) != 0) {
        std::error_code error(errno, std::system_category());
        return std::unexpected(UpdateError::io(fmt::format("{}: {}", bundle.string(), error.message()), error));
    }
    auto work = work_directory(bundle, bundle_info.st_dev, ops);
    if (!work) return std::unexpected(work.error());

    // If the second directory cannot be created, the first one's guard deletes it on return.
    auto backup_directory = create_work_directory(*work, "tamsel_current_app");
    if (!backup_directory) return std::unexpected(backup_directory.error());
    auto unpack_directory = create_work_directory(*work, "tamsel_updated_app");
    if (!unpack_directory) return std::unexpected(unpack_directory.error());
    // This path does not exist yet. The old app appears there only if a move puts it there.
    const fs::path backup_location = backup_directory->path() / "current_app";
    const fs::path& unpacked = unpack_directory->path();

    // A failed unpack returns here, and both guards delete the partial tree.
    if (auto ok = unpack_archive(archive, unpacked); !ok) return ok;
    std::error_code permissions_error;
    // The unpacked root's mode becomes exactly rwxr-xr-x, whatever mkdir and the umask gave it.
    fs::permissions(unpacked, fs::perms(0755), fs::perm_options::replace, permissions_error);
    if (permissions_error) return std::unexpected(UpdateError::io(permissions_error));

    // Exchange first; where the volume cannot, two moves with a way back.
    std::error_code failure = ops.exchange(unpacked, bundle);
    // Any failure other than permission falls back to renames: first the old bundle to the backup,
    // then the new tree to the bundle. If the second rename fails, the first is undone, and a
    // failure of that undo is ignored.
    if (failure && !is_permission_error(failure)) {
        log::debug("cannot swap the app bundles ({}), moving them instead", failure.message());
        failure = ops.rename(bundle, backup_location);
        if (!failure) {
            failure = ops.rename(unpacked, bundle);
            if (failure) (void)ops.rename(backup_location, bundle);
        }
    }
    // A permission error from either the exchange or the rename fallback leads here.
    if (failure && is_permission_error(failure)) {
        log::debug("app installation needs admin privileges");
        auto privileged = ops.privileged_replace(unpacked, bundle, backup_location);
        if (!privileged) {
            log::error("failed to move the new app into place: {}", privileged.error());
            // The old app is kept, and its place reported, only when the bundle path is empty and
            // a backup exists.
            if (auto kept = keep_backup(bundle, *backup_directory, backup_location, ops)) {
                return std::unexpected(UpdateError::restore_failed(kept->string()));
            }
            return std::unexpected(UpdateError::io("Failed to move the new app into place",
                                                   std::make_error_code(std::errc::permission_denied)));
        }
        // The privileged replace succeeded, so the shared end below treats the install as done.
        failure.clear();
    }
    if (failure) {
        if (auto kept = keep_backup(bundle, *backup_directory, backup_location, ops)) {
            UpdateError error = UpdateError::restore_failed(kept->string());
            log::error("failed to install the update: {}", error.message());
            return std::unexpected(error);
        }
        return std::unexpected(UpdateError::io(failure));
    }

    // Its result is not checked, so the install succeeds even if this call fails.
    ops.touch(bundle);
    return {};  // the guards remove both work directories, and with them the old app
}

}  // namespace tamsel::updater
