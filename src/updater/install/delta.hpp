// @brief Deltas between releases: the new canonical tree as bsdiff's control, difference and extra streams over the
// installed one's, each a zstd frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// A delta is the magic, the size of the tree it rebuilds (64-bit little
// endian), then three zstd frames that each state their size:
// - control: triples of 64-bit little-endian signed numbers (difference
//   length, extra length, seek);
// - difference: bytes added to the base's, where the base is copied from;
// - extra: bytes that are new.
// For each triple, the difference length of bytes of the base plus as many
// of the difference stream make the next bytes of the tree, the extra
// length of the extra stream follow, and the place in the base moves by
// `seek`. That is Colin Percival's method (bsdiff) with zstd as its entropy
// stage: an executable whose addresses shifted differs from the old one in
// small numbers, which the difference stream keeps as runs of zeros.
inline constexpr std::array<unsigned char, 8> delta_magic{'T', 'A', 'M', 'S', 'E', 'L', 'D', '2'};

// The tree again. `tree_size` is the size that the delta's verified signature
// gives: the delta must say the same, and no stream is decompressed beyond
// what that size allows. A delta that breaks any rule, or reaches outside
// the base, is refused before its tree is complete.
std::expected<std::vector<unsigned char>, UpdateError> apply_delta(std::span<const unsigned char> base,
                                                                   std::span<const unsigned char> delta,
                                                                   std::uint64_t tree_size);

}  // namespace tamsel::updater
