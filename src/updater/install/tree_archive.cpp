/*
 * Packs a directory tree into a tar archive in pax-restricted form, gzip-compressed or not,
 * written to a file or collected into a byte vector, so that equal trees give equal bytes. write
 * lists the tree with entries_of, checks every entry name with EntryPathRule and every symbolic
 * link with links_stay_inside before anything is written, reserves memory for the in-memory case,
 * then feeds the top directory and each entry to a Writer and closes it. Writer owns the
 * libarchive handle and a 64 KiB copy buffer; a failure at any entry stops the rest.
 * canonical_tree fixes the form: top "app", every time 0, no gzip.
 */
#include "updater/install/tree_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/unique_handle.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/entry_path.hpp"

namespace tamsel::updater {
namespace {

namespace fs = std::filesystem;
using ArchiveWriter = platform::UniqueHandle<archive*, archive_write_free>;
using EntryHandle = platform::UniqueHandle<archive_entry*, archive_entry_free>;

// The paths below `directory`, the mark and the program first, then by name,
// so that a directory always comes before what it holds.
std::expected<std::vector<fs::path>, std::string> entries_of(const fs::path& directory, const fs::path& program) {
    std::vector<fs::path> paths;
    std::error_code error;
    // The default options do not descend into linked directories, so a link is listed as one
    // entry; the first listing error stops the walk and is reported after it.
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        paths.push_back(it->path().lexically_relative(directory));
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", directory.string(), error.message()));
    auto rank = [&](const fs::path& path) { return path == application_directory_mark ? 0 : path == program ? 1 : 2; };
    // Ties are ordered by fs::path's element-wise comparison, where "a" sorts before "a/b" and
    // "a/b" before "a-c", which puts each directory ahead of its contents among the rank-2
    // entries.
    std::sort(paths.begin(), paths.end(),
              [&](const fs::path& a, const fs::path& b) { return rank(a) != rank(b) ? rank(a) < rank(b) : a < b; });
    return paths;
}

class Writer {
public:
    // Into `out`, or into `bytes` when `out` is empty.
    static std::expected<Writer, std::string> open(const fs::path& out, bool gzip, std::vector<unsigned char>* bytes) {
        ArchiveWriter writer(archive_write_new());
        // pax where ustar cannot say it (long names); no gzip time, so equal trees give equal bytes.
        bool ok = archive_write_set_format_pax_restricted(writer.get()) == ARCHIVE_OK;
        if (gzip) {
            ok = ok && archive_write_add_filter_gzip(writer.get()) == ARCHIVE_OK &&
                 archive_write_set_options(writer.get(), "gzip:!timestamp") == ARCHIVE_OK;
        }
        if (ok && bytes != nullptr) {
            // A last block of 1 byte means libarchive does not pad the in-memory output to a full
            // block.
            archive_write_set_bytes_in_last_block(writer.get(), 1);
            // `bytes` becomes the client data that append receives with each block.
            ok = archive_write_open2(writer.get(), bytes, nullptr, &append, nullptr, nullptr) == ARCHIVE_OK;
        } else if (ok) {
            ok = archive_write_open_filename(writer.get(), out.c_str()) == ARCHIVE_OK;
        }
        if (!ok) {
            return std::unexpected(fmt::format("cannot write {}: {}", bytes ? "the archive" : out.string(),
                                               archive_error_string(writer.get())));
        }
        return Writer(std::move(writer));
    }

    // A symbolic link is written as a link, unless `follow` asks for what it names.
    std::expected<void, std::string> add(const fs::path& source, const std::string& name,
                                         std::optional<std::int64_t> time, bool follow = false) {
        struct stat info;
        // The top directory is added with `follow` set, so a link given as the tree's root is
        // packed as the directory it names.
        if ((follow ? ::stat(source.c_str(), &info) : ::lstat(source.c_str(), &info)) != 0) {
            return failure(source, std::strerror(errno));
        }
        EntryHandle entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), name.c_str());
        // Only the permission bits are kept; set-id and sticky bits are dropped.
        archive_entry_set_perm(entry.get(), info.st_mode & 0777);
        // The nanoseconds are always zero, so sub-second differences in file times never change
        // the bytes.
        archive_entry_set_mtime(entry.get(), time.value_or(info.st_mtime), 0);
        platform::FileDescriptor content;
        if (S_ISDIR(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (S_ISLNK(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), fs::read_symlink(source).c_str());
        } else if (S_ISREG(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), info.st_size);
            // O_NOFOLLOW makes the open fail if the path was swapped for a link after the lstat
            // above.
            content.reset(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!content) return failure(source, std::strerror(errno));
        } else {
            return failure(source, "neither a directory, a regular file nor a symbolic link");
        }
        if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK) {
            return failure(source, archive_error_string(writer_.get()));
        }
        // Directories and links have no content after their header.
        if (!content) return {};
        off_t copied = 0;
        for (ssize_t n; (n = ::read(content.get(), block_.data(), block_.size())) != 0; copied += n) {
            // A short write from libarchive counts as a failure just as a read error does.
            if (n < 0 || archive_write_data(writer_.get(), block_.data(), static_cast<std::size_t>(n)) != n) {
                return failure(source, n < 0 ? std::strerror(errno) : archive_error_string(writer_.get()));
            }
        }
        // A file that changed while it was packed would break the archive's framing.
        if (copied != info.st_size) return failure(source, "it changed while it was packed");
        return {};
    }

    std::expected<void, std::string> close() {
        if (archive_write_close(writer_.get()) != ARCHIVE_OK) {
            return std::unexpected(fmt::format("cannot finish the archive: {}", archive_error_string(writer_.get())));
        }
        return {};
    }

private:
    explicit Writer(ArchiveWriter writer) : writer_(std::move(writer)), block_(64 * 1024) {}
    // Appends every block to the vector and always reports the whole size as written.
    static la_ssize_t append(archive*, void* bytes, const void* data, std::size_t size) {
        auto* out = static_cast<std::vector<unsigned char>*>(bytes);
        const auto* begin = static_cast<const unsigned char*>(data);
        out->insert(out->end(), begin, begin + size);
        return static_cast<la_ssize_t>(size);
    }
    static std::expected<void, std::string> failure(const fs::path& path, std::string_view why) {
        return std::unexpected(fmt::format("cannot pack {}: {}", path.string(), why));
    }
    ArchiveWriter writer_;
    std::vector<char> block_;
};

std::expected<void, std::string> write(const fs::path& directory, const fs::path& out, const TreeArchive& form,
                                       std::vector<unsigned char>* bytes) {
    auto paths = entries_of(directory, form.program);
    if (!paths) return std::unexpected(paths.error());
    // names[0] is the top folder itself, and names[i + 1] belongs to (*paths)[i].
    std::vector<std::string> names{form.top};
    for (const fs::path& path : *paths) names.push_back((fs::path(form.top) / path).string());
    EntryPathRule rule;
    // Every name, the bare top included, must pass the rule and split with a non-empty top folder;
    // otherwise nothing is written at all.
    for (const std::string& name : names) {
        auto split = rule.check(name);
        if (!split) return std::unexpected(split.error().message());
        if (split->top.empty()) return std::unexpected(fmt::format("`{}` cannot name a top folder", form.top));
    }
    // Links are checked before the writer opens, so a link out of the tree leaves no partial
    // output.
    if (auto inside = links_stay_inside(directory); !inside) return inside;
    if (bytes != nullptr) {
        // Room for the whole tar up front: doubling as it grows would take twice the tree.
        std::size_t size = 10240;
        for (const fs::path& path : *paths) {
            struct stat info;
            const bool file = ::lstat((directory / path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
            size += 1536 + (file ? (static_cast<std::size_t>(info.st_size) + 511) / 512 * 512 : 0);
        }
        bytes->reserve(size);
    }
    auto writer = Writer::open(out, form.gzip, bytes);
    if (!writer) return std::unexpected(writer.error());
    // The directory the argument names, also when the argument is a link to it.
    auto written = writer->add(directory, form.top, form.time, true);
    // The loop stops at the first entry that fails, and that error is returned.
    for (std::size_t i = 0; i < paths->size() && written; ++i) {
        written = writer->add(directory / (*paths)[i], names[i + 1], form.time);
    }
    // The archive is closed only when every entry went in; close is where the last buffered bytes
    // are written.
    if (written) written = writer->close();
    return written;
}

}  // namespace

std::expected<void, std::string> links_stay_inside(const fs::path& directory) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        // Only links are checked; link_stays_inside gets the link's path relative to the tree and
        // the target's text.
        if (!it->is_symlink(error)) continue;
        const fs::path target = fs::read_symlink(it->path(), error);
        if (!link_stays_inside(it->path().lexically_relative(directory).string(), target.string())) {
            return std::unexpected(fmt::format("cannot pack {}: it is a link to {}, outside {}", it->path().string(),
                                               target.string(), directory.string()));
        }
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", directory.string(), error.message()));
    return {};
}

std::expected<void, std::string> write_tree_archive(const fs::path& directory, const fs::path& out,
                                                    const TreeArchive& form) {
    return write(directory, out, form, nullptr);
}

std::expected<std::vector<unsigned char>, std::string> tree_archive_bytes(const fs::path& directory,
                                                                          const TreeArchive& form) {
    std::vector<unsigned char> bytes;
    if (auto written = write(directory, {}, form, &bytes); !written) return std::unexpected(written.error());
    return bytes;
}

std::expected<std::vector<unsigned char>, std::string> canonical_tree(const fs::path& directory,
                                                                      const fs::path& program) {
    // Top "app", time 0 and no gzip fix every variable part of the output, so the bytes depend on
    // the tree alone.
    return tree_archive_bytes(directory, {.top = "app", .program = program, .time = 0, .gzip = false});
}

}  // namespace tamsel::updater
