/*
 * Unpacks a tar held in memory into an existing destination directory, working through directory
 * descriptors. unpack_archive opens the destination without following a link and feeds the bytes
 * to libarchive through MemorySource. It then checks the compression filter against the caller's
 * choice and, for each header, checks the path with EntryPathRule before acting by type:
 * directories through open_directories, regular files through write_file, and symbolic links
 * through symlinkat. Every directory opened or made is noted in a map with its mode. Those modes
 * are applied only after the last entry, so no write depends on a directory's final permissions.
 */
#include "updater/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "updater/install/entry_path.hpp"

namespace tamsel::updater {
namespace {

// The size of each block MemorySource hands out, so a larger input is read over several calls.
constexpr std::size_t read_buffer_size = 32 * 1024;

using platform::FileDescriptor;
using ArchiveReader = platform::UniqueHandle<archive*, archive_read_free>;

// Hands libarchive the in-memory archive 32 KiB at a time, without copying.
struct MemorySource {
    std::span<const unsigned char> data;
    std::size_t offset = 0;

    // Returns the next slice of at most 32 KiB, starting at offset. Once offset reaches the end
    // the size is 0, which libarchive reads as the end of the stream. For 70000 bytes the calls
    // return 32768, 32768, 4464 and then 0.
    static la_ssize_t read(archive*, void* self, const void** block) {
        auto* source = static_cast<MemorySource*>(self);
        std::size_t size = std::min(read_buffer_size, source->data.size() - source->offset);
        *block = source->data.data() + source->offset;
        source->offset += size;
        return static_cast<la_ssize_t>(size);
    }
};

// The failed call's errno, read before formatting can change it.
template <typename... Args>
UpdateError io_error(fmt::format_string<Args...> format, Args&&... args) {
    const std::error_code code(errno, std::system_category());
    return UpdateError::io(fmt::format("{}: {}", fmt::format(format, std::forward<Args>(args)...), code.message()),
                           code);
}

// A directory's components below the destination, and the permission bits it
// ends with: the archive's, or 0755 for one it implies without listing.
using DirectoryModes = std::map<std::vector<std::string>, mode_t>;
constexpr mode_t implied_directory_mode = 0755;

// Opens each directory below `root`, never following a symbolic link, and
// returns the descriptor of the last one. With `created`, missing ones are
// made, for the owner alone until their modes are set at the end, and noted
// there with the mode they imply.
std::expected<FileDescriptor, UpdateError> open_directories(int root, const std::vector<std::string>& names,
                                                            std::size_t count, DirectoryModes* created) {
    // Works on a duplicate of root, so reassigning current never closes the caller's descriptor.
    // With count 0, the duplicate itself is returned.
    FileDescriptor current(::dup(root));
    if (!current) return std::unexpected(io_error("dup"));
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = names[i].c_str();
        // O_NOFOLLOW makes a component that is a symbolic link fail instead of being traversed, so
        // nothing is written through a link left by an earlier entry.
        int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && created != nullptr) {
            // EEXIST is accepted, so a directory that appears between the failed open and mkdirat
            // is still opened by the next line.
            if (::mkdirat(current.get(), name, S_IRWXU) != 0 && errno != EEXIST) {
                return std::unexpected(io_error("cannot create directory {}", names[i]));
            }
            // The key is the path prefix up to and including this component, for example
            // {"lib","x"} when i is 1. try_emplace leaves any mode already recorded for it
            // untouched.
            created->try_emplace({names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1},
                                 implied_directory_mode);
            fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return std::unexpected(io_error("cannot open directory {}", names[i]));
        current = FileDescriptor(fd);
    }
    return current;
}

// Gives the time used as both the access and the modification time. Nanoseconds are always 0, so
// sub-second archive times are dropped.
struct timespec stored_time(archive_entry* entry) {
    // Some readers take a time of 0 as "unset"; one second after the epoch is not.
    time_t seconds = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    return {seconds == 0 ? 1 : seconds, 0};
}

std::expected<void, UpdateError> write_file(archive* reader, archive_entry* entry, int parent,
                                            const std::string& name) {
    // The file is created for the owner alone, and the archive's bits are applied after the
    // content. O_NOFOLLOW turns an existing link at this name into an error rather than a write
    // target, and O_TRUNC empties an existing regular file.
    FileDescriptor file(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file) return std::unexpected(io_error("cannot create {}", name));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            return std::unexpected(
                UpdateError::io(fmt::format("cannot read {}: {}", name, archive_error_string(reader))));
        }
        // Blocks carry their offset, so holes of sparse entries stay holes.
        for (const char* at = static_cast<const char*>(block); size > 0;) {
            // pwrite may write less than it was asked to. The loop advances at, size and offset by
            // the amount written and retries on EINTR.
            ssize_t n = ::pwrite(file.get(), at, size, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(io_error("cannot write {}", name));
            at += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
    }
    // Extending the file to the entry's size gives a sparse file that ends in a hole its full
    // length. The mask keeps only the low nine bits, dropping setuid, setgid and sticky.
    if (::ftruncate(file.get(), archive_entry_size(entry)) != 0 ||
        ::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0) {
        return std::unexpected(io_error("cannot finish {}", name));
    }
    // The times are set after the content, since writing the content changes the modification
    // time.
    const struct timespec times[2] = {stored_time(entry), stored_time(entry)};
    if (::futimens(file.get(), times) != 0) return std::unexpected(io_error("cannot date {}", name));
    return {};
}

}  // namespace

std::expected<void, UpdateError> unpack_archive(std::span<const unsigned char> data,
                                                const std::filesystem::path& destination, Compression compression) {
    // O_NOFOLLOW refuses a destination that is itself a symbolic link; every later openat starts
    // from root.
    FileDescriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(io_error("cannot open {}", destination.string()));

    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(UpdateError::io("cannot create the archive reader"));
    // Only the gzip filter and the tar format are enabled, so anything else fails at open or at
    // the first header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    MemorySource source{data};
    if (archive_read_open(reader.get(), &source, nullptr, &MemorySource::read, nullptr) != ARCHIVE_OK) {
        return std::unexpected(
            UpdateError::io(fmt::format("cannot read the archive: {}", archive_error_string(reader.get()))));
    }
    // The compression is known once the stream is open, before any entry.
    const int expected_filter = compression == Compression::gzip ? ARCHIVE_FILTER_GZIP : ARCHIVE_FILTER_NONE;
    // Filter 0 is the outermost filter; for a plain tar it is ARCHIVE_FILTER_NONE.
    if (archive_filter_code(reader.get(), 0) != expected_filter) {
        return std::unexpected(UpdateError::io(compression == Compression::gzip
                                                   ? "the update archive is not gzip-compressed"
                                                   : "the rebuilt release is not a plain tar"));
    }

    // Directory permissions are applied last, deepest first, so that a
    // directory without write permission can still receive its entries.
    DirectoryModes directory_modes;
    // One rule serves every entry; after the loop, top() is empty when no entry named a top
    // folder.
    EntryPathRule rule;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Headers that come with ARCHIVE_WARN are still unpacked; any other status stops the
        // unpack with libarchive's message.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(
                UpdateError::io(fmt::format("cannot read the archive: {}", archive_error_string(reader.get()))));
        }
        const char* raw_path = archive_entry_pathname(entry);
        if (raw_path == nullptr) return std::unexpected(UpdateError::io("cannot read the path of an archive entry"));
        const std::string path = raw_path;
        // A hard link is refused for being a hard link, whatever its file type.
        if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(refused_entry(path, "hard link"));
        auto split = rule.check(path);
        if (!split) return std::unexpected(split.error());
        const mode_t type = archive_entry_filetype(entry);
        const std::vector<std::string>& components = split->below;
        if (components.empty()) {
            // The archive's own root ("./"), or the top folder, which is the destination itself.
            if (type != AE_IFDIR) return std::unexpected(refused_entry(path, "not a directory at the top"));
            // The empty key stands for the destination itself, so the top folder's mode ends up on
            // it; the bare root entry records nothing.
            if (!split->top.empty()) directory_modes[components] = archive_entry_perm(entry) & 0777;
            continue;
        }
        // Parents are opened, and made when missing, one component at a time. For below
        // {"lib","x.so"}, lib is opened or created and x.so is then handled inside it.
        auto parent = open_directories(root.get(), components, components.size() - 1, &directory_modes);
        if (!parent) return std::unexpected(parent.error());
        const std::string& name = components.back();

        if (type == AE_IFDIR) {
            // Opening with count equal to the full size also makes the directory itself. The
            // archive's mode then replaces the 0755 default noted for it.
            auto directory = open_directories(root.get(), components, components.size(), &directory_modes);
            if (!directory) return std::unexpected(directory.error());
            directory_modes[components] = archive_entry_perm(entry) & 0777;
        } else if (type == AE_IFREG) {
            if (auto ok = write_file(reader.get(), entry, parent->get(), name); !ok) return ok;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || target[0] == '\0')
                return std::unexpected(refused_entry(path, "empty link target"));
            // symlinkat fails when the name already exists, so a link never replaces an earlier
            // entry.
            if (::symlinkat(target, parent->get(), name.c_str()) != 0) {
                return std::unexpected(io_error("cannot create link {}", path));
            }
            const struct timespec times[2] = {stored_time(entry), stored_time(entry)};
            // AT_SYMLINK_NOFOLLOW dates the link itself, not the file it points to.
            if (::utimensat(parent->get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(io_error("cannot date link {}", path));
            }
        } else {
            return std::unexpected(refused_entry(path, "neither a directory, a regular file nor a symbolic link"));
        }
    }
    // This is checked after the loop, so an archive holding only its root entry also counts as
    // empty.
    if (rule.top().empty()) return std::unexpected(UpdateError::incomplete_release("the archive holds nothing"));
    // std::map orders the vectors lexicographically, so a directory's key comes before those of
    // its descendants. Walking in reverse sets every child before its parent and the destination
    // (the empty key) last.
    for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) {
        // The walk is repeated without creating anything and again never follows a link.
        auto directory = open_directories(root.get(), it->first, it->first.size(), nullptr);
        if (!directory) return std::unexpected(directory.error());
        if (::fchmod(directory->get(), it->second) != 0) {
            return std::unexpected(io_error("cannot set the permissions of a directory"));
        }
    }
    return {};
}

}  // namespace tamsel::updater
