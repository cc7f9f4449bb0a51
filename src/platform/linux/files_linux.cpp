#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.hpp"

namespace tamsel::platform {

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot read /proc/self/exe: " + error.message());
    return path;
}

std::error_code exchange_paths(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

std::optional<std::filesystem::path> temp_directory() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

using Directory = UniqueHandle<DIR*, ::closedir>;

// Empties the directory open at `fd`, whose own permissions allow it.
std::error_code remove_contents(int fd) {
    FileDescriptor listing(::dup(fd));
    if (!listing) return last_error();
    Directory directory(::fdopendir(listing.get()));
    if (!directory) return last_error();
    (void)listing.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
        if (S_ISDIR(info.st_mode)) {
            if (::fchmodat(fd, entry->d_name, S_IRWXU, 0) != 0) return last_error();
            FileDescriptor child(::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) return last_error();
            if (auto error = remove_contents(child.get())) return error;
        }
        if (::unlinkat(fd, entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) return last_error();
    }
    return {};
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : last_error();
    if (S_ISDIR(info.st_mode)) {
        if (::chmod(path.c_str(), S_IRWXU) != 0) return last_error();
        FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory) return last_error();
        if (auto error = remove_contents(directory.get())) return error;
        if (::rmdir(path.c_str()) != 0) return last_error();
        return {};
    }
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::expected<FileDescriptor, std::error_code> lock_directory(const std::filesystem::path& directory, bool wait) {
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) return std::unexpected(last_error());
    if (::flock(handle.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) return std::unexpected(last_error());
    return handle;
}

}  // namespace tamsel::platform
