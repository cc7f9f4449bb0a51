/*
 * Extracts a gzip-compressed tar held in memory into an existing destination directory, mapping
 * the archive's single top folder onto the destination itself. unpack_archive pulls headers from
 * libarchive through MemorySource and runs each path through split_entry_path. Every parent is
 * reached with open_directories, which walks down from the destination descriptor one component at
 * a time. Regular files go through write_file and symbolic links are created in place. Directory
 * modes are collected and applied only after every entry is written, and any refused entry ends
 * extraction, leaving what was written so far on disk.
 */
#include "updater/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace tamsel::updater {
namespace {

constexpr std::size_t read_buffer_size = 32 * 1024;

using platform::FileDescriptor;
using ArchiveReader = platform::UniqueHandle<archive*, archive_read_free>;

// Hands libarchive the in-memory archive 32 KiB at a time, without copying.
struct MemorySource {
    std::span<const unsigned char> data;
    std::size_t offset = 0;

    // Hands out a view into data of at most 32 KiB and advances offset past it; once offset
    // reaches the end it returns 0, which libarchive takes as end of input. A 100 KiB archive is
    // served as 32, 32, 32 and 4 KiB, then 0.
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

// Refusals carry std::errc::invalid_argument as their code, since no system call failed.
UpdateError refused(std::string_view path, std::string_view why) {
    return UpdateError::io(fmt::format("refusing archive entry {}: {}", path, why),
                           std::make_error_code(std::errc::invalid_argument));
}

// An entry's path: its top folder and the components below it.
struct EntryPath {
    std::string top;  // empty for the archive's own root ("./")
    std::vector<std::string> below;
};

// Refuses what could leave the destination.
std::expected<EntryPath, UpdateError> split_entry_path(std::string_view path) {
    // Components are split at each slash and empty or "." parts are dropped, so "pkg/./bin//tool"
    // gives top "pkg" with "bin" and "tool" below, while "./" and "" give an empty top. Any ".."
    // is refused, even one that would stay inside, such as "pkg/bin/../lib".
    if (path.starts_with('/')) return std::unexpected(refused(path, "absolute path"));
    EntryPath entry;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return std::unexpected(refused(path, "\"..\" component"));
        if (!part.empty() && part != ".") {
            if (entry.top.empty()) {
                entry.top = part;
            } else {
                entry.below.emplace_back(part);
            }
        }
        start = end + 1;
    }
    return entry;
}

// Opens (creating where missing) each directory below `root`, never following
// a symbolic link. Returns the descriptor of the last one.
std::expected<FileDescriptor, UpdateError> open_directories(int root, const std::vector<std::string>& names,
                                                            std::size_t count, bool create) {
    // Works on a duplicate, so the caller's root stays open when current is replaced. With count
    // 0, the result is an owned descriptor of root itself, which the directory-mode pass uses for
    // the destination.
    FileDescriptor current(::dup(root));
    if (!current) return std::unexpected(io_error("dup"));
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = names[i].c_str();
        // Names hold no slash, and O_NOFOLLOW makes a symbolic link at any step fail to open, so
        // the walk only passes through real directories below root.
        int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing name is created; EEXIST from mkdirat is tolerated, so a directory
        // appearing between the two calls is simply opened. The 0777 mode is reduced by the umask,
        // and a directory with its own entry gets its recorded mode at the end.
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
                return std::unexpected(io_error("cannot create directory {}", names[i]));
            }
            fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return std::unexpected(io_error("cannot open directory {}", names[i]));
        current = FileDescriptor(fd);
    }
    return current;
}

struct timespec stored_time(archive_entry* entry) {
    // Some readers take a time of 0 as "unset"; one second after the epoch is not.
    time_t seconds = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    return {seconds == 0 ? 1 : seconds, 0};
}

std::expected<void, UpdateError> write_file(archive* reader, archive_entry* entry, int parent,
                                            const std::string& name) {
    // Created with 0600 and truncated, so a name written twice keeps only the last content;
    // O_NOFOLLOW refuses to write through a symbolic link already at that name.
    FileDescriptor file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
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
            // A short write advances at, size and offset and loops for the rest, and EINTR retries
            // the same call.
            ssize_t n = ::pwrite(file.get(), at, size, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(io_error("cannot write {}", name));
            at += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
    }
    // ftruncate sets the length the header states, which also gives a sparse entry its trailing
    // hole past the last block; & 0777 drops the setuid, setgid and sticky bits.
    if (::ftruncate(file.get(), archive_entry_size(entry)) != 0 ||
        ::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0) {
        return std::unexpected(io_error("cannot finish {}", name));
    }
    // Access and modification time are both set to the stored modification time.
    const struct timespec times[2] = {stored_time(entry), stored_time(entry)};
    if (::futimens(file.get(), times) != 0) return std::unexpected(io_error("cannot date {}", name));
    return {};
}

}  // namespace

std::expected<void, UpdateError> unpack_archive(std::span<const unsigned char> data,
                                                const std::filesystem::path& destination) {
    // O_NOFOLLOW refuses a destination that is itself a symbolic link; every later path is opened
    // relative to this descriptor.
    FileDescriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(io_error("cannot open {}", destination.string()));

    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(UpdateError::io("cannot create the archive reader"));
    // Only the gzip filter and the tar format are enabled; an uncompressed tar still opens, which
    // the filter check below refuses.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    MemorySource source{data};
    if (archive_read_open(reader.get(), &source, nullptr, &MemorySource::read, nullptr) != ARCHIVE_OK) {
        return std::unexpected(
            UpdateError::io(fmt::format("cannot read the archive: {}", archive_error_string(reader.get()))));
    }
    // The compression is known once the stream is open, before any entry.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return std::unexpected(UpdateError::io("the update archive is not gzip-compressed"));
    }

    // Directory permissions are applied last, so that a directory without
    // write permission can still receive its entries.
    std::vector<std::pair<std::vector<std::string>, mode_t>> directory_modes;
    std::string top;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN is accepted, so an entry libarchive reads with a warning is still
        // extracted.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(
                UpdateError::io(fmt::format("cannot read the archive: {}", archive_error_string(reader.get()))));
        }
        const char* raw_path = archive_entry_pathname(entry);
        if (raw_path == nullptr) return std::unexpected(UpdateError::io("cannot read the path of an archive entry"));
        const std::string path = raw_path;
        if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(refused(path, "hard link"));
        auto split = split_entry_path(path);
        if (!split) return std::unexpected(split.error());
        const mode_t type = archive_entry_filetype(entry);
        // An entry with nothing beyond "." or empty parts is the archive's root and holds nothing
        // to write.
        if (split->top.empty()) {
            if (type != AE_IFDIR) return std::unexpected(refused(path, "not a directory at the top"));
            continue;  // the archive's own root, "./"
        }
        // The first named folder becomes the top that every later entry must share; its contents
        // land directly in the destination, so "pkg/bin/tool" is written as destination/bin/tool.
        if (top.empty()) top = split->top;
        if (split->top != top) {
            // Merged into one tree, the second folder's files would overwrite the first's.
            return std::unexpected(UpdateError::incomplete_release(
                fmt::format("the archive holds two top folders, `{}` and `{}`", top, split->top)));
        }
        const std::vector<std::string>* components = &split->below;
        if (components->empty()) {
            // The top-level directory itself is the destination.
            if (type != AE_IFDIR) return std::unexpected(refused(path, "not a directory at the top"));
            // The empty component list stands for the destination itself; the mode pass opens it
            // with count 0.
            directory_modes.emplace_back(*components, archive_entry_perm(entry) & 0777);
            continue;
        }
        const bool is_directory = type == AE_IFDIR;
        // Creates any missing parents, so entries need not list their directories first; parents
        // without an entry of their own keep 0777 less the umask.
        auto parent = open_directories(root.get(), *components, components->size() - 1, true);
        if (!parent) return std::unexpected(parent.error());
        const std::string& name = components->back();

        if (is_directory) {
            auto directory = open_directories(root.get(), *components, components->size(), true);
            if (!directory) return std::unexpected(directory.error());
            directory_modes.emplace_back(*components, archive_entry_perm(entry) & 0777);
        } else if (type == AE_IFREG) {
            if (auto ok = write_file(reader.get(), entry, parent->get(), name); !ok) return ok;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || target[0] == '\0') return std::unexpected(refused(path, "empty link target"));
            // symlinkat fails if the name already exists, so a link never replaces an earlier
            // entry.
            if (::symlinkat(target, parent->get(), name.c_str()) != 0) {
                return std::unexpected(io_error("cannot create link {}", path));
            }
            const struct timespec times[2] = {stored_time(entry), stored_time(entry)};
            // AT_SYMLINK_NOFOLLOW dates the link itself rather than the file it points to.
            if (::utimensat(parent->get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(io_error("cannot date link {}", path));
            }
        } else {
            return std::unexpected(refused(path, "neither a directory, a regular file nor a symbolic link"));
        }
    }
    // An archive with no entries, or only root entries, leaves top empty.
    if (top.empty()) return std::unexpected(UpdateError::incomplete_release("the archive holds nothing"));
    // Modes are applied in reverse arrival order, so in an archive that lists a directory before
    // its contents, the children are opened while their parent still has the mode given at
    // creation, before its own mode can take away search permission. create is false, as every
    // recorded directory already exists.
    for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) {
        auto directory = open_directories(root.get(), it->first, it->first.size(), false);
        if (!directory) return std::unexpected(directory.error());
        if (::fchmod(directory->get(), it->second) != 0) {
            return std::unexpected(io_error("cannot set the permissions of a directory"));
        }
    }
    return {};
}

}  // namespace tamsel::updater
