// @brief Deltas between releases: the new canonical tree as one zstd frame over the installed one's, as zstd
// --patch-from makes them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "updater/update_error.hpp"

namespace tamsel::updater {

// Compresses `target` with `base` as its dictionary, long-distance matching
// on and a window that spans the base, at zstd's strongest level.
std::expected<std::vector<unsigned char>, std::string> make_delta(std::span<const unsigned char> base,
                                                                  std::span<const unsigned char> target);

// The target again. A delta that is not one frame stating its size, whose
// size passes `limit`, or that does not decode against `base` is refused.
std::expected<std::vector<unsigned char>, UpdateError> apply_delta(std::span<const unsigned char> base,
                                                                   std::span<const unsigned char> delta,
                                                                   std::uint64_t limit);

}  // namespace tamsel::updater
