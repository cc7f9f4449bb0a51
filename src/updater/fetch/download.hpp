// @brief Downloading a release archive into memory; only a verified buffer comes back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "updater/check/check.hpp"

namespace tamsel::updater {

// Several hundred megabytes pass; a larger announced length or body ends
// the download before the memory is taken.
inline constexpr std::uint64_t archive_size_limit = std::uint64_t{1} << 30;

// Length of the piece just received, and the total the server announced.
using PieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;
using CompletionCallback = std::function<void()>;

// Reads the body into one growable buffer, then has it verified; the buffer
// is dropped on any failure.
std::expected<std::vector<unsigned char>, UpdateError> download_archive(const PendingUpdate& update,
                                                                        const PieceCallback& on_piece,
                                                                        const CompletionCallback& on_complete);

// Another body of the release (a delta) the same way, left for the caller to
// verify: it is not what the update's signature signs.
std::expected<std::vector<unsigned char>, UpdateError> download_unverified(const PendingUpdate& update,
                                                                           const url::Url& address);

}  // namespace tamsel::updater
