// Archives no well-behaved packer would make, written with libarchive: the
// hostile and odd shapes that installers and release tools must refuse.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace tamsel::fakes {

using Archive = std::vector<unsigned char>;

struct Entry {
    std::string path;
    char type;  // 'd' directory, 'f' file, 'x' executable file, 'l' symbolic link, 'h' hard link, 'c' device
    std::string data = {};  // content, or link target
    std::int64_t mtime = 1700000000;
};

inline Archive crafted(const std::vector<Entry>& entries, bool gzip = true) {
    Archive out(1 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip) archive_write_add_filter_gzip(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.type == 'd' || e.type == 'x' ? 0755 : 0644);
        archive_entry_set_mtime(entry, e.mtime, 0);
        switch (e.type) {
            case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
            case 'f':
            case 'x':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case 'l':
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
            case 'h':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.data.c_str());
                break;
            case 'c':
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        archive_write_header(writer, entry);
        if (e.type == 'f' || e.type == 'x') archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

}  // namespace tamsel::fakes
