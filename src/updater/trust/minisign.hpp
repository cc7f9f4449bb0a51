// @brief The minisign public-key and signature files, as fixed-size records.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/error/update_error.hpp"

namespace tamsel::updater::minisign {

inline constexpr std::size_t algorithm_size = 2;
inline constexpr std::size_t key_id_size = 8;
inline constexpr std::size_t public_key_size = 32;
inline constexpr std::size_t signature_size = 64;
inline constexpr std::size_t public_key_record_size = algorithm_size + key_id_size + public_key_size;  // 42
inline constexpr std::size_t signature_record_size = algorithm_size + key_id_size + signature_size;    // 74
inline constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

inline constexpr std::size_t prehash_size = 64;  // BLAKE2b-512

using KeyId = std::array<unsigned char, key_id_size>;
using Prehash = std::array<unsigned char, prehash_size>;

// Whether libsodium started; it is started once, on the first call. Every
// check fails closed without it; hashing works regardless.
bool crypto_ready();

// A key id as minisign prints it: the little-endian number in upper-case hex.
std::string key_id_hex(const KeyId& id);

// The digest a prehashed ("ED") signature signs: unkeyed BLAKE2b-512 of the
// data, fed in pieces as they arrive.
class PrehashState {
public:
    PrehashState();
    void update(std::span<const unsigned char> piece);
    Prehash finish();

private:
    crypto_generichash_state state_;
};

struct PublicKey {
    std::array<unsigned char, algorithm_size> algorithm;  // "Ed" (or "ED")
    KeyId key_id;
    std::array<unsigned char, public_key_size> key;
};

enum class SignatureAlgorithm {
    legacy,     // "Ed": the signature covers the data itself
    prehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the data
};

struct Signature {
    SignatureAlgorithm algorithm;
    KeyId key_id;
    std::array<unsigned char, signature_size> signature;
    std::string trusted_comment;
    std::array<unsigned char, signature_size> global_signature;
};

// Decodes the outer base64 and checks that the text is UTF-8. `text` is the
// setting as configured or as the manifest gave it.
std::expected<std::string, UpdateError> decode_file(std::string_view text);

// The signed version: what follows "version:" in the first TAB-separated
// field of the trusted comment that starts with it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The same for any field: what follows `label` ("delta-from:") in the first
// field that starts with it.
std::optional<std::string_view> trusted_field(std::string_view trusted_comment, std::string_view label);

// Parse the decoded files (lines split at LF, a CR before the LF dropped).
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view file);
std::expected<Signature, UpdateError> parse_signature(std::string_view file);

}  // namespace tamsel::updater::minisign
