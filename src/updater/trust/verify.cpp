// Verification of a downloaded archive, in the order that keeps cryptography
// last: decode and parse both files, compare key ids, then the two Ed25519
// checks, then the version the signature names.
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "semver/semver.hpp"
#include "updater/trust/verify.hpp"

namespace tamsel::updater {
namespace {

// Returns true only when libsodium accepts the 64-byte signature over message under the key's 32
// bytes; the key id and algorithm stored in key are not consulted.
bool ed25519_verify(const std::array<unsigned char, minisign::signature_size>& signature,
                    std::span<const unsigned char> message, const minisign::PublicKey& key) {
    // libsodium refuses signatures whose S is not below the group order.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

// Compares as semantic versions when both sides parse; otherwise it falls back to exact text
// equality, so strings that do not parse match only when identical.
bool versions_match(std::string_view signed_text, std::string_view announced_text) {
    auto signed_version = semver::Version::parse(semver::without_leading_v(signed_text));
    auto announced = semver::Version::parse(semver::without_leading_v(announced_text));
    // Build metadata counts here, unlike in version ordering.
    if (signed_version && announced) return *signed_version == *announced;
    return signed_text == announced_text;
}

}  // namespace

// Decodes and parses the signature only to read its algorithm; no key or cryptographic check is
// involved.
bool signs_prehash(std::string_view signature) {
    auto file = minisign::decode_file(signature);
    if (!file) return false;
    auto parsed = minisign::parse_signature(*file);
    return parsed && parsed->algorithm == minisign::SignatureAlgorithm::prehashed;
}

std::expected<std::string, UpdateError> verify_signature(std::span<const unsigned char> archive,
                                                         std::string_view signature, const Verification& against,
                                                         const std::optional<minisign::Prehash>& prehash) {
    auto key_file = minisign::decode_file(against.pubkey);
    if (!key_file) return std::unexpected(key_file.error());
    auto key = minisign::parse_public_key(*key_file);
    if (!key) return std::unexpected(key.error());
    auto signature_file = minisign::decode_file(signature);
    if (!signature_file) return std::unexpected(signature_file.error());
    auto parsed = minisign::parse_signature(*signature_file);
    if (!parsed) return std::unexpected(parsed.error());
    // Key ids are compared before any cryptography, so a file signed with another key gets a
    // key_mismatch naming both ids in minisign's printed form rather than a bare invalid
    // signature.
    if (parsed->key_id != key->key_id) {
        return std::unexpected(UpdateError::key_mismatch().with_detail(
            fmt::format("signature key id {}, public key id {}", minisign::key_id_hex(parsed->key_id),
                        minisign::key_id_hex(key->key_id))));
    }

    if (!minisign::crypto_ready()) return std::unexpected(UpdateError::signature_invalid());  // fail closed
    if (parsed->algorithm == minisign::SignatureAlgorithm::prehashed) {
        minisign::Prehash digest;
        // A digest supplied by the caller spares hashing the archive again; without one, the whole
        // archive is hashed here in a single update.
        if (prehash) {
            digest = *prehash;
        } else {
            minisign::PrehashState state;
            state.update(archive);
            digest = state.finish();
        }
        if (!ed25519_verify(parsed->signature, digest, *key)) return std::unexpected(UpdateError::signature_invalid());
    } else if (!ed25519_verify(parsed->signature, archive, *key)) {
        return std::unexpected(UpdateError::signature_invalid());
    }

    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // a comment edited after signing fails here.
    std::vector<unsigned char> global_message(parsed->signature.begin(), parsed->signature.end());
    global_message.insert(global_message.end(), parsed->trusted_comment.begin(), parsed->trusted_comment.end());
    if (!ed25519_verify(parsed->global_signature, global_message, *key)) {
        return std::unexpected(UpdateError::signature_invalid());
    }

    // The version is read only after both signatures pass, so it comes from a verified comment.
    if (auto version = minisign::signed_version(parsed->trusted_comment)) {
        if (!versions_match(*version, against.version)) {
            return std::unexpected(UpdateError::version_mismatch(*version, against.version));
        }
        return std::move(parsed->trusted_comment);
    }
    // Without a version field, the comment is still returned unless the caller required one, as
    // verify_delta does.
    if (against.require_signed_version) return std::unexpected(UpdateError::version_missing());
    return std::move(parsed->trusted_comment);
}

}  // namespace tamsel::updater
