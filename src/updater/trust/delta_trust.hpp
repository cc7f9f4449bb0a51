// @brief Trusting a delta: its own signature, verified before anything of it is decompressed, and what it binds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updater/error/update_error.hpp"
#include "updater/trust/verify.hpp"

namespace tamsel::updater {

// The fields a delta's trusted comment carries beside the version: the
// release it applies to, the platform key, the digest of the installed
// release's canonical tree, and the digest and size of the tree it rebuilds.
inline constexpr std::string_view delta_from_field = "delta-from:";
inline constexpr std::string_view delta_platform_field = "platform:";
inline constexpr std::string_view delta_base_field = "base:";
inline constexpr std::string_view delta_tree_field = "tree:";
inline constexpr std::string_view delta_size_field = "size:";

// What a delta must be for: the running release, the platform and the
// installed tree's digest.
struct DeltaBinding {
    std::string_view from_version;
    std::string_view platform;
    std::string_view base_digest;
};

// What a verified delta promises to rebuild.
struct DeltaPromise {
    std::string tree_digest;
    std::uint64_t tree_size = 0;
};

// Verifies `delta` against `signature` like an archive (key id, both Ed25519
// checks, the announced version, which it must name), then checks that its
// trusted comment binds it to `binding` and reads what it promises, a tree
// of at most `limit` bytes. Nothing of the delta is read before this says
// yes.
std::expected<DeltaPromise, UpdateError> verify_delta(std::span<const unsigned char> delta, std::string_view signature,
                                                      const Verification& against, const DeltaBinding& binding,
                                                      std::uint64_t limit);

// The digest of a canonical tree, as a delta's trusted comment names it:
// BLAKE2b-256 in lower-case hexadecimal.
std::string tree_digest(std::span<const unsigned char> canonical);

}  // namespace tamsel::updater
