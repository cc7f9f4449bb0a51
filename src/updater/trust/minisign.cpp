/*
 * Reads the minisign key and signature files once their outer base64 is removed, splitting them
 * into lines and decoding the fixed-size records into PublicKey and Signature. It also supplies
 * the helpers verification needs: the libsodium start-up, the streamed BLAKE2b-512 prehash, field
 * lookup in a trusted comment and key-id printing. decode_file runs first on each configured or
 * downloaded text, then parse_public_key or parse_signature on its result; nothing here checks a
 * signature.
 */
#include "updater/trust/minisign.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/trust/base64.hpp"
#include "url/unicode.hpp"

namespace tamsel::updater::minisign {
namespace {

// Splits at each LF and drops one CR before it; text after the last LF is kept as a final line, so
// "a\r\nb\n" gives "a", "b" and an empty third line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            return lines;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
}

// The base64 payload of a line inside a file, which must have exactly `size` bytes.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> decode_exact(std::string_view line) {
    // A payload of the wrong length, shorter or longer, yields nullopt rather than a partly filled
    // array.
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    std::array<unsigned char, size> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Where the text breaks the strict form in a way people make: a pasted text
// wrapped into lines, or with a space or line break at its end.
std::string where_whitespace_is(std::string_view text) {
    // Only the first whitespace character is reported, and an empty result adds no detail; for
    // "QUJD\nRA==" it reports a line break at offset 4 of 9.
    const std::size_t at = text.find_first_of("\r\n\t ");
    if (at == std::string_view::npos) return {};
    const char c = text[at];
    return fmt::format("{} at offset {} of {}: the text must be one line of base64 without spaces",
                       c == ' '    ? "a space"
                       : c == '\t' ? "a tab"
                                   : "a line break",
                       at, text.size());
}

}  // namespace

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    return trusted_field(trusted_comment, "version:");
}

// Fields are separated by TAB and matched by prefix, so the first field starting with label wins
// and later duplicates are ignored: in "timestamp:1\tversion:1.2.0" the label "version:" yields
// "1.2.0". The loop ends after the last field, which has no TAB after it.
std::optional<std::string_view> trusted_field(std::string_view trusted_comment, std::string_view label) {
    while (true) {
        std::size_t end = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, end);
        if (field.starts_with(label)) return field.substr(label.size());
        if (end == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(end + 1);
    }
}

// Walks the bytes from last to first, so the bytes 01 02 03 04 05 06 07 08 print as
// 0807060504030201.
std::string key_id_hex(const KeyId& id) {
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

// The function-local static runs sodium_init once, even with concurrent first calls; sodium_init
// returns 0 or 1 on success and -1 on failure, so a failure is remembered for every later call.
bool crypto_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// crypto_ready starts libsodium before the state is set up for unkeyed BLAKE2b with a 64-byte
// output; its answer is not consulted here.
PrehashState::PrehashState() {
    (void)crypto_ready();
    crypto_generichash_init(&state_, nullptr, 0, prehash_size);
}

void PrehashState::update(std::span<const unsigned char> piece) {
    crypto_generichash_update(&state_, piece.data(), piece.size());
}

Prehash PrehashState::finish() {
    Prehash digest;
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
}

// A base64 error carries where_whitespace_is as its detail; bytes that decode but are not UTF-8
// are refused with the original text in the error.
std::expected<std::string, UpdateError> decode_file(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes) return std::unexpected(UpdateError::base64(bytes.error()).with_detail(where_whitespace_is(text)));
    std::string decoded(bytes->begin(), bytes->end());
    if (!url::is_valid_utf8(decoded)) return std::unexpected(UpdateError::signature_encoding(text));
    return decoded;
}

// The key record is the second line; the first is not examined. Its 42 bytes split as 2 algorithm,
// 8 key id and 32 key bytes.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view file) {
    auto lines = split_lines(file);
    if (file.empty() || lines.size() < 2) return std::unexpected(UpdateError::minisign_encoding());
    auto record = decode_exact<public_key_record_size>(lines[1]);
    if (!record) return std::unexpected(UpdateError::minisign_encoding());
    PublicKey key;
    std::copy_n(record->begin(), algorithm_size, key.algorithm.begin());
    std::copy_n(record->begin() + algorithm_size, key_id_size, key.key_id.begin());
    std::copy_n(record->begin() + algorithm_size + key_id_size, public_key_size, key.key.begin());
    if (key.algorithm[0] != 'E' || (key.algorithm[1] != 'd' && key.algorithm[1] != 'D')) {
        return std::unexpected(UpdateError::unsupported_algorithm());
    }
    return key;
}

// Needs four lines: the second is the 74-byte record, the third the trusted comment with its
// prefix, and the fourth the 64-byte global signature; the first is not examined.
std::expected<Signature, UpdateError> parse_signature(std::string_view file) {
    auto lines = split_lines(file);
    if (file.empty() || lines.size() < 4) return std::unexpected(UpdateError::minisign_encoding());
    auto record = decode_exact<signature_record_size>(lines[1]);
    if (!record || !lines[2].starts_with(trusted_comment_prefix)) {
        return std::unexpected(UpdateError::minisign_encoding());
    }
    auto global = decode_exact<signature_size>(lines[3]);
    if (!global) return std::unexpected(UpdateError::minisign_encoding());

    Signature signature;
    const unsigned char a = (*record)[0], b = (*record)[1];
    // Any other algorithm pair is refused here, so a parsed Signature always holds one of the two
    // enum values.
    if (a == 'E' && b == 'd') {
        signature.algorithm = SignatureAlgorithm::legacy;
    } else if (a == 'E' && b == 'D') {
        signature.algorithm = SignatureAlgorithm::prehashed;
    } else {
        return std::unexpected(UpdateError::unsupported_algorithm());
    }
    std::copy_n(record->begin() + algorithm_size, key_id_size, signature.key_id.begin());
    std::copy_n(record->begin() + algorithm_size + key_id_size, signature_size, signature.signature.begin());
    // Only the text after the prefix is kept; verify_signature checks the global signature over
    // the record's signature followed by exactly this text.
    signature.trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    signature.global_signature = *global;
    return signature;
}

}  // namespace tamsel::updater::minisign
