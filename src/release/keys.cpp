/*
 * Reads, writes and creates minisign Ed25519 secret keys with libsodium. A key file is an
 * untrusted comment line followed by one base64 line holding a fixed-size Record, which
 * Record::bytes and Record::from convert to and from that layout. apply_password XORs the key id,
 * secret key and checksum with an scrypt stream, and the same call both locks and unlocks them.
 * read_secret_key and generate_key_pair call sodium_init first and wipe the plain key material
 * once they no longer need it.
 */
#include "release/keys.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "updater/trust/base64.hpp"

namespace tamsel::release {
namespace {

namespace minisign = updater::minisign;

// The fields of minisign's secret key record, in order.
using minisign::algorithm_size;
constexpr std::size_t salt_size = 32, limit_size = 8, checksum_size = 32;
constexpr std::size_t keynum_size = minisign::key_id_size + secret_key_size + checksum_size;  // encrypted as one
// Three algorithm tags, the salt, two limits and the keynum block; the decoded base64 line must be
// exactly this long.
constexpr std::size_t record_size = 3 * algorithm_size + salt_size + 2 * limit_size + keynum_size;
// A kdf tag of "Sc" marks a password-protected key and two zero bytes an unprotected one;
// read_secret_key refuses any other tag.
constexpr std::array<unsigned char, 2> scrypt_algorithm{'S', 'c'}, no_kdf{0, 0};

// The in-memory form of the secret key record. The defaults describe an unprotected Ed25519 key
// with a BLAKE2b checksum, and the salt and limits matter only when kdf_algorithm is scrypt.
struct Record {
    std::array<unsigned char, algorithm_size> signature_algorithm{'E', 'd'};
    std::array<unsigned char, algorithm_size> kdf_algorithm = no_kdf;
    std::array<unsigned char, algorithm_size> checksum_algorithm{'B', '2'};
    std::array<unsigned char, salt_size> salt{};
    std::uint64_t opslimit = 0, memlimit = 0;
    std::array<unsigned char, keynum_size> keynum{};  // key id, secret key, checksum

    // Serializes the fields in record order, writing each limit little-endian: an opslimit of
    // 0x0102 gives the bytes 02 01 00 00 00 00 00 00.
    std::array<unsigned char, record_size> bytes() const {
        std::array<unsigned char, record_size> out{};
        auto at = out.begin();
        for (const auto& field : {signature_algorithm, kdf_algorithm, checksum_algorithm}) {
            at = std::copy(field.begin(), field.end(), at);
        }
        at = std::copy(salt.begin(), salt.end(), at);
        for (std::uint64_t limit : {opslimit, memlimit}) {
            for (std::size_t i = 0; i < limit_size; ++i) *at++ = static_cast<unsigned char>(limit >> (8 * i));
        }
        std::copy(keynum.begin(), keynum.end(), at);
        return out;
    }

    // The inverse of bytes(). Each limit is rebuilt by OR-ing its bytes into the zero the field
    // starts with, and the fixed-extent span means exactly record_size bytes are read.
    static Record from(std::span<const unsigned char, record_size> bytes) {
        Record record;
        auto at = bytes.begin();
        for (auto* field : {&record.signature_algorithm, &record.kdf_algorithm, &record.checksum_algorithm}) {
            std::copy_n(at, algorithm_size, field->begin());
            at += algorithm_size;
        }
        std::copy_n(at, salt_size, record.salt.begin());
        at += salt_size;
        for (std::uint64_t* limit : {&record.opslimit, &record.memlimit}) {
            for (std::size_t i = 0; i < limit_size; ++i) *limit |= std::uint64_t{*at++} << (8 * i);
        }
        std::copy_n(at, keynum_size, record.keynum.begin());
        return record;
    }
};

// BLAKE2b-256 of the signature algorithm, the key id and the secret key.
std::array<unsigned char, checksum_size> checksum(const Record& record) {
    // The input is the plaintext key id and secret key at the start of keynum; the stored checksum
    // that follows them is left out.
    std::array<unsigned char, algorithm_size + minisign::key_id_size + secret_key_size> input{};
    std::copy(record.signature_algorithm.begin(), record.signature_algorithm.end(), input.begin());
    std::copy_n(record.keynum.begin(), minisign::key_id_size + secret_key_size, input.begin() + algorithm_size);
    std::array<unsigned char, checksum_size> out{};
    crypto_generichash(out.data(), out.size(), input.data(), input.size(), nullptr, 0);
    return out;
}

// The scrypt stream that the key's bytes are XORed with, both ways.
std::expected<void, std::string> apply_password(Record& record, const std::string& password) {
    // XOR is its own inverse, so generate_key_pair calls this to lock a new key and
    // read_secret_key calls it with the same salt and limits to unlock one. The stream spans the
    // whole keynum block, so the checksum is encrypted too.
    std::array<unsigned char, keynum_size> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                           record.salt.data(), record.opslimit,
                                           static_cast<std::size_t>(record.memlimit)) != 0) {
        return std::unexpected(std::string("scrypt could not run with the key's limits (not enough memory?)"));
    }
    for (std::size_t i = 0; i < keynum_size; ++i) record.keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
    return {};
}

std::string file_text(std::string_view comment, std::span<const unsigned char> record) {
    return fmt::format("untrusted comment: {}\n{}\n", comment, updater::encode_base64(record));
}

}  // namespace

std::expected<SecretKey, std::string> read_secret_key(const std::filesystem::path& file,
                                                      const PasswordPrompt& password) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
    std::string comment, line;
    std::getline(in, comment);
    std::getline(in, line);
    // A CR left by CRLF line endings would otherwise make the base64 line fail to decode.
    if (line.ends_with('\r')) line.pop_back();
    auto bytes = updater::decode_base64(line);
    // The comment line must carry the minisign prefix and the record must decode to exactly
    // record_size bytes, so Record::from below never reads past the buffer.
    if (!comment.starts_with("untrusted comment:") || !bytes || bytes->size() != record_size) {
        return std::unexpected(fmt::format("{} is not a minisign secret key file", file.string()));
    }
    Record record = Record::from(std::span<const unsigned char, record_size>(bytes->data(), record_size));
    if (record.signature_algorithm != std::array<unsigned char, 2>{'E', 'd'} ||
        record.checksum_algorithm != std::array<unsigned char, 2>{'B', '2'}) {
        return std::unexpected(fmt::format("{} holds a key of an algorithm this tool does not know", file.string()));
    }
    // The prompt runs only here, for an scrypt-protected key; an unprotected key never calls it.
    if (record.kdf_algorithm == scrypt_algorithm) {
        auto text = password();
        if (!text) return std::unexpected(text.error());
        if (auto ok = apply_password(record, *text); !ok) return std::unexpected(ok.error());
    } else if (record.kdf_algorithm != no_kdf) {
        return std::unexpected(fmt::format("{} is protected in a way this tool does not know", file.string()));
    }
    SecretKey key;
    std::copy_n(record.keynum.begin(), minisign::key_id_size, key.key_id.begin());
    std::copy_n(record.keynum.begin() + minisign::key_id_size, secret_key_size, key.secret.begin());
    // The checksum, where the file has one (minisign leaves it empty in
    // keys without a password), and the key itself: its public half must
    // follow from its seed.
    const auto expected = checksum(record);
    const unsigned char* stored = record.keynum.data() + minisign::key_id_size + secret_key_size;
    const bool has_checksum = !sodium_is_zero(stored, checksum_size);
    std::array<unsigned char, minisign::public_key_size> public_key{};
    std::array<unsigned char, secret_key_size> derived{};
    crypto_sign_seed_keypair(public_key.data(), derived.data(), key.secret.data());
    // crypto_sign_seed_keypair rebuilds the 64-byte secret from its first 32 bytes, the seed, so
    // the result matches only when the stored public half belongs to that seed. When the stored
    // checksum is all zeros, this test alone decides.
    const bool consistent = sodium_memcmp(derived.data(), key.secret.data(), derived.size()) == 0 &&
                            (!has_checksum || sodium_memcmp(expected.data(), stored, checksum_size) == 0);
    sodium_memzero(derived.data(), derived.size());
    sodium_memzero(record.keynum.data(), record.keynum.size());
    if (!consistent) {
        sodium_memzero(key.secret.data(), key.secret.size());
        // For a protected key a failed check is reported as a wrong password, since a wrong
        // password and a damaged file look alike after decryption; an unprotected key can only be
        // damaged.
        return std::unexpected(record.kdf_algorithm == scrypt_algorithm
                                   ? std::string("wrong password for the secret key")
                                   : fmt::format("{} is damaged", file.string()));
    }
    return key;
}

std::string public_key_file(const SecretKey& key) {
    // The "Ed" tag, then the key id, then the last public_key_size bytes of the libsodium secret
    // key, which hold its public half.
    std::array<unsigned char, minisign::public_key_record_size> record{'E', 'd'};
    std::copy(key.key_id.begin(), key.key_id.end(), record.begin() + 2);
    std::copy_n(key.secret.end() - minisign::public_key_size, minisign::public_key_size,
                record.begin() + algorithm_size + minisign::key_id_size);
    return file_text(fmt::format("minisign public key {}", minisign::key_id_hex(key.key_id)), record);
}

std::expected<KeyFiles, std::string> generate_key_pair(const std::optional<std::string>& password) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
    SecretKey key;
    std::array<unsigned char, minisign::public_key_size> public_key{};
    crypto_sign_keypair(public_key.data(), key.secret.data());
    randombytes_buf(key.key_id.data(), key.key_id.size());

    Record record;
    std::copy(key.key_id.begin(), key.key_id.end(), record.keynum.begin());
    std::copy(key.secret.begin(), key.secret.end(), record.keynum.begin() + minisign::key_id_size);
    // The checksum is computed and stored before any password is applied, so it covers the
    // plaintext and is then encrypted with the rest of keynum.
    const auto sum = checksum(record);
    std::copy(sum.begin(), sum.end(), record.keynum.begin() + minisign::key_id_size + secret_key_size);
    if (password) {
        // The limits minisign itself uses for keys it protects.
        record.kdf_algorithm = scrypt_algorithm;
        randombytes_buf(record.salt.data(), record.salt.size());
        record.opslimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
        record.memlimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
        if (auto ok = apply_password(record, *password); !ok) return std::unexpected(ok.error());
    }
    // The file text comes from the record, which may be encrypted. After that the record's keynum
    // and the plain secret are wiped, so only the returned strings hold the key.
    KeyFiles files{file_text("minisign encrypted secret key", record.bytes()), public_key_file(key)};
    sodium_memzero(record.keynum.data(), record.keynum.size());
    sodium_memzero(key.secret.data(), key.secret.size());
    return files;
}

std::expected<std::string, std::string> read_password(const char* prompt) {
    std::string password;
    // On a terminal, echo is switched off while the line is read and restored afterwards, and the
    // newline goes to standard error because the user's Enter was not echoed. Elsewhere, reaching
    // the end of input without a line is an error.
    if (::isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        termios saved{};
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::getline(std::cin, password);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    } else if (!std::getline(std::cin, password)) {
        return std::unexpected(std::string("no password on standard input"));
    }
    if (password.ends_with('\r')) password.pop_back();
    return password;
}

}  // namespace tamsel::release
