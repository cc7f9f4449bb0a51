// @brief Making a delta between two published releases, signed so that the program can trust what it rebuilds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "release/keys.hpp"

namespace tamsel::release {

struct DeltaFiles {
    std::filesystem::path delta;      // beside `to`: "<to's name>.from-<version>.delta"
    std::filesystem::path signature;  // the delta's name with ".sig"
    std::uint64_t delta_size = 0;
    std::uint64_t archive_size = 0;  // of `to`, for comparison
};

// Unpacks both archives as the installer does, takes their canonical trees,
// and writes the delta from the first to the second (updater/install/delta.hpp)
// with its signature: a prehashed minisign signature of the delta file
// itself, which the program verifies before it decompresses anything, whose
// trusted comment names the second's version, the version it applies to
// ("delta-from:"), the platform key ("platform:"), the digest of the first's
// tree ("base:") and the digest and size of the tree it rebuilds ("tree:",
// "size:").
std::expected<DeltaFiles, std::string> make_delta_files(const std::filesystem::path& from,
                                                        const std::filesystem::path& to, const SecretKey& key,
                                                        std::string_view platform, std::int64_t timestamp);

}  // namespace tamsel::release
