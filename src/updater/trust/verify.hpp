// @brief Verifying data against a minisign signature with the compiled-in key and the announced version.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/error/update_error.hpp"
#include "updater/trust/minisign.hpp"

namespace tamsel::updater {

// What a signature is checked against: the public key setting (base64 of a
// minisign public-key file), the version the release was announced as, and
// whether the signature must name a version.
struct Verification {
    std::string_view pubkey;
    std::string_view version;
    bool require_signed_version = false;
};

// Checks `data` against `signature` (the outer base64 of a .sig file) in the
// order the verifier keeps: decode, key ids, the two Ed25519 checks, then the
// signed version. `prehash`, when given, is the data's BLAKE2b-512 computed
// while it arrived; a prehashed signature then needs no second pass. Yields
// the verified trusted comment, for the fields a caller binds more.
std::expected<std::string, UpdateError> verify_signature(std::span<const unsigned char> data,
                                                         std::string_view signature, const Verification& against,
                                                         const std::optional<minisign::Prehash>& prehash = {});

// Whether the signature signs the data's digest rather than its bytes; false
// also when the signature cannot be read (verification says why).
bool signs_prehash(std::string_view signature);

}  // namespace tamsel::updater
