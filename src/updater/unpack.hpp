// @brief Unpacking a gzip-compressed tar from memory into a directory, never
// writing outside it or through a symbolic link.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "updater/update_error.hpp"

namespace tamsel::updater {

// Every entry's path loses its first component; an archive of one top-level
// directory thus unpacks that directory's content into `destination`, which
// must exist. Entries with absolute paths, ".." components or hard links are
// refused, as are types other than directories, regular files and symbolic
// links. Files keep their permission bits (the low nine) and modification
// time; links keep their target.
std::expected<void, UpdateError> unpack_archive(std::span<const unsigned char> archive,
                                                const std::filesystem::path& destination);

}  // namespace tamsel::updater
