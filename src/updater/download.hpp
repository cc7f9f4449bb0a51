// @brief Downloading a release archive into memory; only a verified buffer comes back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "updater/check.hpp"

namespace tamsel::updater {

// Length of the piece just received, and the total the server announced.
using PieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;
using CompletionCallback = std::function<void()>;

// Reads the body into one growable buffer, then has it verified; the buffer
// is dropped on any failure.
std::expected<std::vector<unsigned char>, UpdateError> download_archive(const PendingUpdate& update,
                                                                        const PieceCallback& on_piece,
                                                                        const CompletionCallback& on_complete);

// A Content-Length value counts only when the whole of it is an unsigned
// 64-bit decimal number, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tamsel::updater
