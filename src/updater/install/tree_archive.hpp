// @brief An application directory as a tar stream that comes out the same every time: fixed order, owners and times.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::updater {

struct TreeArchive {
    std::string top;                   // the one top folder every entry lies in
    std::filesystem::path program;     // packed right after the mark, so readers find it early
    std::optional<std::int64_t> time;  // every entry's time; the files' own when not given
    bool gzip = true;                  // without a name or time in its header
};

// The directory's tree under `top`: the mark and the program first, then
// every path by name (a directory before what it holds), owners and groups
// dropped, permission bits kept, links as links (and refused when they lead
// outside the directory). A link given as `directory` is followed. Every name passes the installer's entry rule before anything
// is written. The error names the path and why.
std::expected<void, std::string> write_tree_archive(const std::filesystem::path& directory,
                                                    const std::filesystem::path& out, const TreeArchive& form);
std::expected<std::vector<unsigned char>, std::string> tree_archive_bytes(const std::filesystem::path& directory,
                                                                          const TreeArchive& form);

// Refuses a directory with a symbolic link that leads outside it
// (link_stays_inside); the error names the link and where it leads.
std::expected<void, std::string> links_stay_inside(const std::filesystem::path& directory);

// The canonical form of an application directory, which deltas are made
// between: an uncompressed tar under "app", every time 0. The same tree
// always gives the same bytes, however it was installed.
std::expected<std::vector<unsigned char>, std::string> canonical_tree(const std::filesystem::path& directory,
                                                                      const std::filesystem::path& program);

}  // namespace tamsel::updater
