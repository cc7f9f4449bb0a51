#include <dirent.h>
#include <fcntl.h>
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

// Opens the directory `name` in `parent`, never through a symbolic link, and
// gives it to its owner to empty. Its mode is changed through what was opened,
// never through the name, so a link swapped in after a look is not followed.
std::expected<FileDescriptor, std::error_code> open_to_empty(int parent, const char* name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor directory(::openat(parent, name, flags));
    if (directory) {
        if (::fchmod(directory.get(), S_IRWXU) != 0) return std::unexpected(last_error());
        return directory;
    }
    if (errno != EACCES) return std::unexpected(last_error());
    // Without read permission it opens only as a path, which fchmod does not
    // take; its /proc name is that directory itself.
    FileDescriptor path_only(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!path_only) return std::unexpected(last_error());
    const std::string self = "/proc/self/fd/" + std::to_string(path_only.get());
    if (::chmod(self.c_str(), S_IRWXU) != 0) return std::unexpected(last_error());
    directory.reset(::openat(path_only.get(), ".", flags));
    if (!directory) return std::unexpected(last_error());
    return directory;
}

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
            auto child = open_to_empty(fd, entry->d_name);
            if (!child) return child.error();
            if (auto error = remove_contents(child->get())) return error;
        }
        if (::unlinkat(fd, entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) return last_error();
    }
    return {};
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : last_error();
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
    auto directory = open_to_empty(AT_FDCWD, path.c_str());
    if (!directory) return directory.error();
    if (auto error = remove_contents(directory->get())) return error;
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
}

std::expected<FileDescriptor, std::error_code> lock_directory(const std::filesystem::path& directory, bool wait) {
    FileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) return std::unexpected(last_error());
    if (::flock(handle.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) return std::unexpected(last_error());
    return handle;
}

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(last_error());
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED) return std::unexpected(last_error());
    return MappedFile(static_cast<const unsigned char*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace tamsel::platform
