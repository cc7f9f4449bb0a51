// @brief Making a delta: bsdiff's approximate matches over a suffix array of the base, then zstd over its streams.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tamsel::release {

// The delta from `base` to `target` in the form that updater::apply_delta
// reads (updater/install/delta.hpp). Matches are found in a suffix array of
// the base and extended while at least half their bytes agree, so that code
// whose addresses shifted still matches; the streams are compressed with
// zstd at its strongest level.
std::expected<std::vector<unsigned char>, std::string> make_delta(std::span<const unsigned char> base,
                                                                  std::span<const unsigned char> target);

}  // namespace tamsel::release
