// @brief File-system services the updater needs from the operating system.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_handle.hpp"

namespace tamsel::platform {

// The path the system reports for the running executable.
std::expected<std::filesystem::path, std::string> executable_path();

// Swaps two directory entries in one atomic step (renameat2 with
// RENAME_EXCHANGE here, renamex_np with RENAME_SWAP on macOS).
std::error_code exchange_paths(const std::filesystem::path& from, const std::filesystem::path& to);

// The user's temporary directory as the system reports it.
std::optional<std::filesystem::path> temp_directory();

// The user's home directory, when known.
std::optional<std::filesystem::path> home_directory();

// The user's data and cache directories: XDG_DATA_HOME and XDG_CACHE_HOME
// where they hold absolute paths, else ~/.local/share and ~/.cache.
std::optional<std::filesystem::path> user_data_directory();
std::optional<std::filesystem::path> user_cache_directory();

// Removes `path` and everything below it, giving each directory back its
// owner's permissions first, so that a tree holding read-only directories
// goes too. Links are removed, never followed. A missing path is no error.
std::error_code remove_tree(const std::filesystem::path& path);

// The whole content of a file; the error names it and the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to "PATH.partial", created anew with `mode` (O_EXCL and
// O_NOFOLLOW: a leftover, or a file or link put there by someone else, is
// refused, never reused), then renames it over `path`. So `path` is whole or
// as it was, and a secret is never in a file that another user opened first.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes `bytes` to a new file of a fresh random name beside `path`, made
// with `mode`, and renames it over `path`: for the program's own state, where
// a leftover of a stopped run must not keep every later save from working.
std::expected<void, std::string> save_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The content of a file that is the user's alone, as ssh reads its own: a
// regular file (a FIFO or device never blocks the read, a link is not
// followed), owned by this user and writable by nobody else, in a directory
// of the same kind, and no larger than `limit`. The error says which rule it broke.
std::expected<std::string, std::string> read_own_file(const std::filesystem::path& path, std::size_t limit);

// Creates `directory` and each missing directory above it with exactly
// `mode`, whatever the umask. The error names the directory and the reason.
std::expected<void, std::string> create_directories(const std::filesystem::path& directory, mode_t mode);

// Creates `directory` for the user alone (0700, its missing parents too), or
// narrows an existing one of this user that others may enter to 0700, through
// a descriptor opened without following a link. A link, or a directory of
// another user, is left as it is and refused.
std::expected<void, std::string> make_private_directory(const std::filesystem::path& directory);

// Whether every directory from `base` (included, and maybe reached through a
// link) down to `directory` is a real directory (no symbolic link below the
// base) of this user that nobody else may write: what the program changes
// there is the user's own.
bool is_own_directory_chain(const std::filesystem::path& base, const std::filesystem::path& directory);

// Copies what is inside `from` into the existing directory `to`:
// directories, regular files with their content, and symbolic links as links
// (never followed), each with its permission bits but never writable by
// group or others. Anything else is refused.
// The error names the path and the system's reason.
std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

using FileDescriptor = UniqueHandle<int, ::close, -1>;

// A new directory of its own in the user's temporary directory, removed with
// everything in it when its owner goes. It moves, and is never copied, so it
// is removed once.
class TemporaryDirectory {
public:
    // Named `prefix` and six random characters.
    static std::expected<TemporaryDirectory, std::error_code> create(std::string_view prefix);
    TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// A regular file's bytes, mapped read-only for as long as the object lives.
class MappedFile {
public:
    // Refuses a symbolic link and anything but a regular file.
    static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const unsigned char> bytes() const { return {data_, size_}; }

private:
    MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    std::size_t size_;
};

// Opens `directory` with an exclusive advisory lock, held until the
// descriptor closes (or the process ends). With `wait` false it fails at once
// (EWOULDBLOCK) when another holds the lock.
std::expected<FileDescriptor, std::error_code> lock_directory(const std::filesystem::path& directory, bool wait);

}  // namespace tamsel::platform
