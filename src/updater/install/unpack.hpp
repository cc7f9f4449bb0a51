// @brief Unpacking a gzip-compressed tar from memory into a directory, never
// writing outside it or through a symbolic link.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// The archive must be gzip-compressed and hold one top-level directory,
// whose content is unpacked into `destination`, which must exist; a stream
// that is not gzip is refused before any entry is read, and an archive with
// no entry, or with a second top-level directory, is refused too. Entries
// with absolute paths, ".." components or hard links are refused, as are
// types other than directories, regular files and symbolic links. Files keep
// their permission bits (the low nine) and modification time; links keep
// their target.
// A release archive is gzip-compressed; the canonical tree a delta rebuilds
// is a plain tar.
enum class Compression { gzip, none };

std::expected<void, UpdateError> unpack_archive(std::span<const unsigned char> archive,
                                                const std::filesystem::path& destination,
                                                Compression compression = Compression::gzip);

}  // namespace tamsel::updater
