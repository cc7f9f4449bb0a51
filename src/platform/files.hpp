// @brief File-system services the updater needs from the operating system.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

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

// Removes `path` and everything below it, giving each directory back its
// owner's permissions first, so that a tree holding read-only directories
// goes too. Links are removed, never followed. A missing path is no error.
std::error_code remove_tree(const std::filesystem::path& path);

using FileDescriptor = UniqueHandle<int, ::close, -1>;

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
