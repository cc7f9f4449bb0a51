#include "updater/install/install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <random>
#include <utility>

#include "build_info.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "updater/install/program.hpp"
#include "updater/install/unpack.hpp"

namespace tamsel::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view backup_prefix = "tamsel_current_app";
constexpr std::string_view unpack_prefix = "tamsel_updated_app";
constexpr std::size_t random_suffix_length = 6;
constexpr std::string_view backup_location_name = "current_app";

bool is_permission_error(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

UpdateError io_error(std::string_view what, const fs::path& path, const std::error_code& code) {
    return UpdateError::io(fmt::format("{} {}: {}", what, path.string(), code.message()), code);
}

// A work directory, locked while this installation uses it and removed with
// its content when the guard ends, unless released.
class WorkDirectory {
public:
    WorkDirectory(fs::path path, platform::FileDescriptor lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    WorkDirectory(WorkDirectory&& other) noexcept
        : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
    WorkDirectory& operator=(WorkDirectory&&) = delete;
    ~WorkDirectory() {
        if (auto error = remove())
            log::error("cannot remove the work directory {}: {}", path_.string(), error.message());
    }

    const fs::path& path() const { return path_; }
    std::error_code remove() {
        if (path_.empty()) return {};
        std::error_code error = platform::remove_tree(path_);
        if (!error) release();
        return error;
    }
    // Stops managing the directory; it stays where it is.
    void release() {
        path_.clear();
        lock_.reset();
    }

private:
    fs::path path_;
    platform::FileDescriptor lock_;
};

// A new empty directory named `prefix` and six random characters, for the
// owner alone whatever the umask, so that no other user can change what is
// unpacked into it before it is installed; a name in use is replaced by another.
std::expected<WorkDirectory, UpdateError> create_work_directory(const fs::path& parent, std::string_view prefix) {
    static constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name(prefix);
        for (std::size_t i = 0; i < random_suffix_length; ++i) name.push_back(characters[pick(random)]);
        fs::path path = parent / name;
        if (::mkdir(path.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(io_error("cannot create", path, {errno, std::system_category()}));
        }
        auto lock = platform::lock_directory(path, false);
        if (!lock || ::fchmod(lock->get(), S_IRWXU) != 0) {
            const std::error_code error = lock ? std::error_code(errno, std::system_category()) : lock.error();
            (void)platform::remove_tree(path);
            return std::unexpected(io_error("cannot lock", path, error));
        }
        return WorkDirectory(std::move(path), std::move(*lock));
    }
    return std::unexpected(UpdateError::io(fmt::format("no free name for a directory in {}", parent.string()),
                                           std::make_error_code(std::errc::file_exists)));
}

// The candidates for work directories: the temporary directory, then the
// directory that holds the bundle.
std::array<std::optional<fs::path>, 2> work_directory_candidates(const fs::path& bundle, InstallOps& ops) {
    return {ops.temp_directory(), bundle.has_parent_path() ? std::optional(bundle.parent_path()) : std::nullopt};
}

struct WorkDirectories {
    WorkDirectory backup;
    WorkDirectory unpack;
};

// The backup and unpack directories, in the first candidate on the bundle's
// device that takes them: a temporary directory this user may not write
// gives way to the directory beside the bundle.
std::expected<WorkDirectories, UpdateError> create_work_directories(const fs::path& bundle, dev_t device,
                                                                    InstallOps& ops) {
    std::optional<UpdateError> failure;
    for (const auto& candidate : work_directory_candidates(bundle, ops)) {
        struct stat info;
        if (!candidate || ::stat(candidate->c_str(), &info) != 0 || info.st_dev != device) continue;
        auto backup = create_work_directory(*candidate, backup_prefix);
        if (!backup) {
            failure = backup.error();
            continue;
        }
        auto unpack = create_work_directory(*candidate, unpack_prefix);
        if (!unpack) {
            failure = unpack.error();
            continue;
        }
        return WorkDirectories{std::move(*backup), std::move(*unpack)};
    }
    if (failure) return std::unexpected(*failure);
    return std::unexpected(UpdateError::not_same_mount());
}

// After replacing and restoring failed: keep the old app where the user can
// find it. Returns where it was left, or nothing when the app is in place or
// there is nothing to keep.
std::optional<fs::path> keep_backup(const fs::path& bundle, WorkDirectory& backup_directory,
                                    const fs::path& backup_location, InstallOps& ops) {
    if (exists_no_follow(bundle) || !exists_no_follow(backup_location)) {
        (void)backup_directory.remove();
        return std::nullopt;
    }
    const fs::path name = kept_backup_name(bundle);
    std::optional<fs::path> places[] = {bundle.has_parent_path() ? std::optional(bundle.parent_path()) : std::nullopt,
                                        ops.home_directory()};
    for (const auto& place : places) {
        if (!place || exists_no_follow(*place / name)) continue;
        if (!ops.rename(backup_location, *place / name)) {
            (void)backup_directory.remove();
            return *place / name;
        }
    }
    backup_directory.release();
    return backup_location;
}

// One of the two moves of the move replacement; the error names both paths.
std::optional<UpdateError> move(const fs::path& from, const fs::path& to, InstallOps& ops) {
    if (std::error_code error = ops.rename(from, to)) {
        return UpdateError::io(fmt::format("cannot move {} to {}: {}", from.string(), to.string(), error.message()),
                               error);
    }
    return std::nullopt;
}

bool is_work_directory_name(std::string_view name) {
    for (std::string_view prefix : {backup_prefix, unpack_prefix}) {
        if (name.starts_with(prefix) && name.size() == prefix.size() + random_suffix_length) return true;
    }
    return false;
}

}  // namespace

fs::path kept_backup_name(const fs::path& bundle) {
    fs::path name = bundle.stem().string() + " (previous version)";
    if (bundle.has_extension()) name += bundle.extension();
    return name;
}

std::expected<void, UpdateError> replace_application(const fs::path& bundle, const FillDirectory& fill,
                                                     InstallOps& ops) {
    // An absent bundle is put in place with one rename; its parent's volume
    // is the one the work directories must share.
    struct stat bundle_info;
    const bool present = ::lstat(bundle.c_str(), &bundle_info) == 0;
    if (!present && (errno != ENOENT || ::stat(bundle.parent_path().c_str(), &bundle_info) != 0)) {
        return std::unexpected(io_error("cannot read", present || errno != ENOENT ? bundle : bundle.parent_path(),
                                        {errno, std::system_category()}));
    }
    auto work = create_work_directories(bundle, bundle_info.st_dev, ops);
    if (!work) return std::unexpected(work.error());
    WorkDirectory& backup_directory = work->backup;
    const fs::path backup_location = backup_directory.path() / backup_location_name;
    const fs::path& unpacked = work->unpack.path();

    // Nothing visible changes unless the new directory is complete.
    if (auto ok = fill(unpacked); !ok) return ok;
    std::error_code permissions_error;
    fs::permissions(unpacked, fs::perms(0755), fs::perm_options::replace, permissions_error);
    if (permissions_error)
        return std::unexpected(io_error("cannot set the permissions of", unpacked, permissions_error));

    if (!present) {
        if (std::error_code error = ops.rename(unpacked, bundle)) {
            return std::unexpected(UpdateError::io(
                fmt::format("cannot move {} to {}: {}", unpacked.string(), bundle.string(), error.message()), error));
        }
        return {};
    }

    // Exchange first; where the volume cannot, two moves with a way back.
    std::optional<UpdateError> failure;
    if (std::error_code exchanged = ops.exchange(unpacked, bundle)) {
        failure = UpdateError::io(
            fmt::format("cannot exchange {} with {}: {}", unpacked.string(), bundle.string(), exchanged.message()),
            exchanged);
        if (!is_permission_error(exchanged)) {
            log::debug("cannot swap the app bundles ({}), moving them instead", exchanged.message());
            failure = move(bundle, backup_location, ops);
            if (!failure) {
                failure = move(unpacked, bundle, ops);
                if (failure) (void)ops.rename(backup_location, bundle);
            }
        }
    }
    if (failure && is_permission_error(failure->code())) {
        log::debug("app installation needs admin privileges");
        auto privileged = ops.privileged_replace(unpacked, bundle, backup_location);
        if (!privileged) {
            log::error("failed to move the new app into place: {}", privileged.error());
            if (auto kept = keep_backup(bundle, backup_directory, backup_location, ops)) {
                return std::unexpected(UpdateError::restore_failed(kept->string()));
            }
            return std::unexpected(UpdateError::io("Failed to move the new app into place",
                                                   std::make_error_code(std::errc::permission_denied))
                                       .with_detail(fmt::format("{}; {}", failure->message(), privileged.error())));
        }
        failure.reset();
    }
    if (failure) {
        if (auto kept = keep_backup(bundle, backup_directory, backup_location, ops)) {
            UpdateError error = UpdateError::restore_failed(kept->string());
            log::error("failed to install the update: {}", error.message());
            return std::unexpected(error);
        }
        return std::unexpected(*failure);
    }

    ops.touch(bundle);
    // The old app went with one of the work directories; one that stays is a
    // copy of the program left on the user's disk, and reported as such.
    for (WorkDirectory* directory : {&work->unpack, &work->backup}) {
        const fs::path path = directory->path();
        if (std::error_code error = directory->remove()) {
            return std::unexpected(
                UpdateError::io(fmt::format("the update was installed, but {} could not be removed: {}", path.string(),
                                            error.message()),
                                error));
        }
    }
    return {};
}


std::expected<void, UpdateError> install_update(const InstallTarget& update, std::span<const unsigned char> archive,
                                                InstallOps& ops, Compression compression) {
    const fs::path& bundle = update.bundle_path;
    if (!has_application_mark(bundle)) return std::unexpected(UpdateError::not_an_app_directory(bundle.string()));
    return replace_application(
        bundle,
        [&](const fs::path& unpacked) -> std::expected<void, UpdateError> {
            if (auto ok = unpack_archive(archive, unpacked, compression); !ok) return ok;
            if (auto ok = check_application(unpacked, update.program); !ok) return ok;
            return check_program(unpacked / update.program, update.version, build_info::arch_word);
        },
        ops);
}

std::vector<fs::path> remove_leftover_work_directories(const fs::path& bundle, InstallOps& ops) {
    std::vector<fs::path> removed;
    for (const auto& place : work_directory_candidates(bundle, ops)) {
        if (!place) continue;
        std::error_code error;
        for (fs::directory_iterator it(*place, error), end; !error && it != end; it.increment(error)) {
            const fs::path path = it->path();
            if (!is_work_directory_name(path.filename().string())) continue;
            // Only this user's own directories, looked at without following a
            // link: another user's are theirs to clean, and silently left.
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
            // Held by a running installation, or not ours to take.
            auto lock = platform::lock_directory(path, false);
            if (!lock) continue;
            // An old application that a failed installation could not put back.
            if (path.filename().string().starts_with(backup_prefix) && exists_no_follow(path / backup_location_name)) {
                continue;
            }
            if (std::error_code removal = platform::remove_tree(path)) {
                log::error("cannot remove the leftover work directory {}: {}", path.string(), removal.message());
                continue;
            }
            removed.push_back(path);
        }
    }
    return removed;
}

}  // namespace tamsel::updater
