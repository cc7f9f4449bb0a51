/*
 * Linux file helpers built on POSIX calls: finding the program and the user's directories,
 * removing and copying trees, atomic writes, checked reads, private directories, temporary
 * directories, directory locks and read-only mappings. A write fills a temporary file beside the
 * target, syncs and closes it, then renames it over the target. Checked reads look at the owner
 * and group/other write bits of both the parent directory and the opened file. Tree removal works
 * through descriptors opened with O_NOFOLLOW and names resolved relative to the opened parent, not
 * through full paths. Failures come back as std::error_code values or message strings, never as
 * exceptions.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace tamsel::platform {

// /proc/self/exe is a link to the running binary; the error_code overload reports a failure
// instead of throwing.
std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot read /proc/self/exe: " + error.message());
    return path;
}

std::error_code exchange_paths(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_EXCHANGE swaps the two names in one step, so both paths must already exist; errno
    // becomes a system error code.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

std::optional<std::filesystem::path> temp_directory() {
    std::error_code error;
    // The error_code overload is used so a failure becomes nullopt rather than an exception.
    auto path = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home_directory() {
    // HOME counts only when it is set and not empty; otherwise the passwd entry of the real user
    // id is looked up.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    // Holds the passwd entry's strings; if they do not fit, getpwuid_r fails and the result is
    // nullopt.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> xdg_directory(const char* variable, const char* below_home) {
    // Only an absolute value is taken; a relative or empty one falls back, e.g. XDG_DATA_HOME
    // unset and HOME=/home/u gives /home/u/.local/share.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    auto home = home_directory();
    if (!home) return std::nullopt;
    return *home / below_home;
}

}  // namespace

std::optional<std::filesystem::path> user_data_directory() { return xdg_directory("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_cache_directory() { return xdg_directory("XDG_CACHE_HOME", ".cache"); }

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

using Directory = UniqueHandle<DIR*, ::closedir>;

// Opens the directory `name` in `parent`, never through a symbolic link, and
// gives it to its owner to empty. Its mode is changed through what was opened,
// never through the name, so a link swapped in after a look is not followed.
std::expected<FileDescriptor, std::error_code> open_to_empty(int parent, const char* name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor directory(::openat(parent, name, flags));
    if (directory) {
        // Owner rwx makes a read-only directory listable and its entries removable; fchmod acts on
        // what was opened, not on the name.
        if (::fchmod(directory.get(), S_IRWXU) != 0) return std::unexpected(last_error());
        return directory;
    }
    // Only a permission failure gets the fallback; a symbolic link (ELOOP) or a non-directory
    // fails here.
    if (errno != EACCES) return std::unexpected(last_error());
    // Without read permission it opens only as a path, which fchmod does not
    // take; its /proc name is that directory itself.
    FileDescriptor path_only(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!path_only) return std::unexpected(last_error());
    // This /proc name refers to the already opened directory, so chmod on it cannot be redirected
    // by a rename.
    const std::string self = "/proc/self/fd/" + std::to_string(path_only.get());
    if (::chmod(self.c_str(), S_IRWXU) != 0) return std::unexpected(last_error());
    // Now readable, the directory is reopened through the path descriptor with the full flags.
    directory.reset(::openat(path_only.get(), ".", flags));
    if (!directory) return std::unexpected(last_error());
    return directory;
}

// Empties the directory open at `fd`, whose own permissions allow it.
std::error_code remove_contents(int fd) {
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, so a
    // duplicate is listed and `fd` stays with the caller for fstatat and unlinkat.
    FileDescriptor listing(::dup(fd));
    if (!listing) return last_error();
    Directory directory(::fdopendir(listing.get()));
    if (!directory) return last_error();
    (void)listing.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        // AT_SYMLINK_NOFOLLOW makes a link to a directory count as a link, so it is unlinked and
        // never descended into.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
        if (S_ISDIR(info.st_mode)) {
            // The child is emptied through its own descriptor; that descriptor closes at the end
            // of this block, before the directory is removed below.
            auto child = open_to_empty(fd, entry->d_name);
            if (!child) return child.error();
            if (auto error = remove_contents(child->get())) return error;
        }
        // A directory is removed only after its contents; the first failure stops the walk, and
        // entries already removed stay removed.
        if (::unlinkat(fd, entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) return last_error();
    }
    return {};
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
    struct stat info;
    // A path that does not exist counts as already removed.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : last_error();
    // Anything but a directory, a symbolic link included, is unlinked itself; a link's target is
    // left alone.
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
    // The tree is emptied through the opened descriptor, then the emptied directory is removed by
    // name.
    auto directory = open_to_empty(AT_FDCWD, path.c_str());
    if (!directory) return directory.error();
    if (auto error = remove_contents(directory->get())) return error;
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Reads errno when called, so it reports the call that just failed.
    auto failed = [&] {
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    };
    if (!file) return failed();
    std::string text;
    char block[64 * 1024];
    while (true) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        // A read interrupted by a signal is retried; a return of zero means end of file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed();
        if (got == 0) return text;
        text.append(block, static_cast<std::size_t>(got));
    }
}

namespace {

// Fills the new file open at `file` (named `temporary`) with `bytes` and the
// exact `mode`, then renames it over `path`; on failure the new file goes.
std::expected<void, std::string> fill_and_rename(FileDescriptor file, const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode) {
    // The message is formatted before unlink so it reports the errno of the step that failed, not
    // of the cleanup.
    auto failed = [&](std::string_view what) {
        const std::string message = fmt::format("cannot {} {}: {}", what, temporary.string(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    };
    // The umask may have taken bits away; the mode is exactly what was asked for.
    if (::fchmod(file.get(), mode) != 0) return failed("set the mode of");
    // write may take fewer bytes than asked for, so the rest is written until nothing remains.
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failed("write");
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Syncing before the rename keeps the name from pointing at a file whose bytes have not
    // reached the disk.
    if (::fsync(file.get()) != 0) return failed("write");
    // close can report a delayed write error, so its result is checked; release keeps
    // FileDescriptor from closing it again.
    if (::close(file.release()) != 0) return failed("write");
    // Both callers put the temporary in the target's directory, so the rename replaces the target
    // in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = fmt::format("cannot write {}: {}", path.string(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // For example /a/b.json is written first as /a/b.json.partial.
    const std::filesystem::path partial = std::filesystem::path(path).concat(".partial");
    // O_EXCL makes an existing partial file an error, and O_NOFOLLOW refuses a symbolic link in
    // its place.
    FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        // A leftover partial file is neither overwritten nor removed here.
        if (errno == EEXIST) {
            return std::unexpected(fmt::format(
                "{} exists already: another run is writing it, or one was stopped; remove it if none is running",
                partial.string()));
        }
        return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
    return fill_and_rename(std::move(file), partial, path, bytes, mode);
}

std::expected<void, std::string> save_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // mkostemp makes the name anew, with O_EXCL, for this user alone.
    std::string name = (path.parent_path() / fmt::format(".{}.XXXXXX", path.filename().string())).string();
    // For /a/b.json the name is /a/.b.json.XXXXXX with the X's filled in; mkostemp creates it with
    // mode 0600 and fill_and_rename then sets `mode`.
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file) return std::unexpected(fmt::format("cannot create {}: {}", name, std::strerror(errno)));
    return fill_and_rename(std::move(file), name, path, bytes, mode);
}

namespace {

// Whether `info` is of this user and writable by nobody else.
bool is_own(const struct stat& info) { return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

std::expected<std::string, std::string> read_own_file(const std::filesystem::path& path, std::size_t limit) {
    // Each message starts with the path, e.g. "<path> is not a regular file".
    auto refused = [&](std::string_view why) { return std::unexpected(fmt::format("{} {}", path.string(), why)); };
    struct stat info;
    // A bare name such as "config" has an empty parent, so "." is checked.
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    if (::stat(parent.c_str(), &info) != 0) return refused(fmt::format("cannot be read: {}", std::strerror(errno)));
    // A parent owned by this user and writable by nobody else keeps others from swapping the file
    // between the checks and the open.
    if (!is_own(info)) return refused("lies in a directory that another user owns or may write");
    // Opened without blocking, so a FIFO put in its place cannot hold the reader.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return refused(fmt::format("cannot be read: {}", std::strerror(errno)));
    // fstat checks what was actually opened, not whatever the name points to now.
    if (::fstat(file.get(), &info) != 0) return refused(fmt::format("cannot be read: {}", std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return refused("is not a regular file");
    if (!is_own(info)) return refused("is owned by another user or writable by others");
    // The size limit is checked before any memory is allocated for the content.
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return refused(fmt::format("is larger than {} bytes", limit));
    // The buffer is sized from fstat; if the file shrinks the loop stops at end of file and resize
    // drops the unfilled tail, and bytes beyond st_size are not read.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(fmt::format("cannot be read: {}", std::strerror(errno)));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

std::expected<void, std::string> create_directories(const std::filesystem::path& directory, mode_t mode) {
    std::filesystem::path made;
    // The path is rebuilt one component at a time, e.g. /a/b gives /, /a, /a/b; an existing
    // component (EEXIST) is passed over.
    for (const auto& part : directory) {
        made /= part;
        // Only directories made here get `mode`; existing ones keep theirs.
        if (::mkdir(made.c_str(), mode) == 0) {
            // The umask may have taken bits away.
            if (::chmod(made.c_str(), mode) != 0) {
                return std::unexpected(fmt::format("cannot set the mode of {}: {}", made.string(), std::strerror(errno)));
            }
        } else if (errno != EEXIST) {
            return std::unexpected(fmt::format("cannot create {}: {}", made.string(), std::strerror(errno)));
        }
    }
    struct stat info;
    // stat follows links, so the final path may be a link to a directory; a file that already had
    // the name is refused here.
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(fmt::format("{} is not a directory", directory.string()));
    }
    return {};
}

std::expected<void, std::string> make_private_directory(const std::filesystem::path& directory) {
    if (auto made = create_directories(directory, S_IRWXU); !made) return made;
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!handle || ::fstat(handle.get(), &info) != 0) {
        return std::unexpected(fmt::format("cannot open {}: {}", directory.string(), std::strerror(errno)));
    }
    if (info.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", directory.string()));
    // Any group or other bit is cleared through the handle; an already private directory is left
    // as it is.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(handle.get(), S_IRWXU) != 0) {
        return std::unexpected(fmt::format("cannot narrow {}: {}", directory.string(), std::strerror(errno)));
    }
    return {};
}

bool is_own_directory_chain(const std::filesystem::path& base, const std::filesystem::path& directory) {
    // For base /d and directory /d/x/y this is x/y; it is empty when the two cannot be related and
    // starts with ".." when the directory lies outside base.
    const std::filesystem::path relative = directory.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return false;
    std::filesystem::path at = base;
    for (const auto& part : relative) {
        // Each level below base is checked with lstat, so a symbolic link anywhere in the chain
        // fails the check.
        if (part != ".") at /= part;
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !is_own(info)) return false;
    }
    // The base itself may be reached through a link (a data directory on another disk).
    struct stat info;
    // stat follows links, so only the base may be a link, as long as what it reaches is an own
    // directory.
    return ::stat(base.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && is_own(info);
}

namespace {

// A regular file's content and mode, the system's reason kept when it fails
// (a full disk says so).
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return last_error();
    // The target is created 0600 with O_EXCL, so an existing file fails; the final mode is set
    // only once all bytes are written.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!target) return last_error();
    std::vector<char> block(256 * 1024);
    while (true) {
        const ssize_t got = ::read(source.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return last_error();
        if (got == 0) break;
        // A short write leaves `at` inside the block, and the rest is written again.
        for (const char* at = block.data(); at < block.data() + got;) {
            const ssize_t put = ::write(target.get(), at, static_cast<std::size_t>(block.data() + got - at));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return last_error();
            at += put;
        }
    }
    // The mode is set through the descriptor, then close is checked for delayed write errors.
    if (::fchmod(target.get(), mode) != 0 || ::close(target.release()) != 0) return last_error();
    return {};
}

}  // namespace

std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    // The message names the path and the system's reason.
    auto failed = [](const fs::path& path, const std::error_code& error) {
        return std::unexpected("cannot copy " + path.string() + ": " + error.message());
    };
    // A copy unpacked under a loose umask is not passed on loose.
    constexpr fs::perms others_write = fs::perms::group_write | fs::perms::others_write;
    // Directories stay writable while they fill; their own modes come last,
    // deepest first.
    std::vector<std::pair<fs::path, fs::perms>> directory_modes;
    std::error_code error;
    // The iterator reports errors through `error`; an increment failure ends the loop and is
    // reported after it. With default options it does not descend through directory links.
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        // From /s, the entry /s/a/b goes to <to>/a/b; `to` must already be a directory, as nothing
        // here creates it.
        const fs::path target = to / it->path().lexically_relative(from);
        // symlink_status describes a link itself, so links are copied as links.
        const fs::file_status status = it->symlink_status(error);
        if (error) return failed(it->path(), error);
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, error);
        } else if (fs::is_directory(status)) {
            // An existing target directory is accepted; it is made owner-only rwx so it can be
            // filled even if the source was read-only.
            fs::create_directory(target, error);
            if (!error) fs::permissions(target, fs::perms::owner_all, error);
            directory_modes.emplace_back(target, status.permissions() & ~others_write);
        } else if (fs::is_regular_file(status)) {
            // Regular files go through copy_file, which fails when the target already exists.
            error = copy_file(it->path(), target, static_cast<mode_t>(status.permissions() & ~others_write));
        } else {
            return std::unexpected("cannot copy " + it->path().string() +
                                   ": neither a directory, a regular file nor a symbolic link");
        }
        if (error) return failed(target, error);
    }
    if (error) return failed(from, error);
    // Entries were recorded parent before child, so reverse order sets children first and a parent
    // that loses search permission cannot block them.
    for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) {
        fs::permissions(it->first, it->second, error);
        if (error) return failed(it->first, error);
    }
    return {};
}

std::expected<TemporaryDirectory, std::error_code> TemporaryDirectory::create(std::string_view prefix) {
    auto parent = temp_directory();
    // Without a temporary directory the error is no_such_file_or_directory.
    if (!parent) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    // Prefix "run-" gives e.g. /tmp/run-XXXXXX; mkdtemp fills in the X's and creates the directory
    // with mode 0700.
    std::string pattern = (*parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
    return TemporaryDirectory(std::filesystem::path(pattern));
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
    if (this != &other) {
        // The directory held now is removed before taking the other's; the other is left empty so
        // its destructor removes nothing. Removal errors are ignored.
        if (!path_.empty()) (void)remove_tree(path_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
    // Removal errors are ignored, since a destructor cannot report them.
    if (!path_.empty()) (void)remove_tree(path_);
}

std::expected<FileDescriptor, std::error_code> lock_directory(const std::filesystem::path& directory, bool wait) {
    // The lock belongs to this open descriptor and lasts until the returned handle is closed.
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) return std::unexpected(last_error());
    // Without `wait`, a lock held elsewhere makes flock fail at once with EWOULDBLOCK.
    if (::flock(handle.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) return std::unexpected(last_error());
    return handle;
}

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(last_error());
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
    // Anything but a regular file gives invalid_argument.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const auto size = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped, since mmap refuses a length of zero; it yields a null pointer
    // with size 0.
    if (size == 0) return MappedFile(nullptr, 0);
    // A private read-only mapping; it stays valid after `file` closes at return.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(last_error());
    return MappedFile(static_cast<const unsigned char*>(data), size);
}

// The source is left null and zero, so only one object unmaps the region.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    // munmap takes a non-const pointer; an empty file's null pointer is never unmapped.
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace tamsel::platform
