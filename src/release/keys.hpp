// @brief minisign key pairs: the secret key file as the minisign command writes it (with or without a password), and
// new pairs.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/trust/minisign.hpp"

namespace tamsel::release {

// libsodium's Ed25519 secret key: the seed, then the public key.
inline constexpr std::size_t secret_key_size = 64;

struct SecretKey {
    updater::minisign::KeyId key_id;
    std::array<unsigned char, secret_key_size> secret;
};

// Asks for the password of a protected key, when one is needed.
using PasswordPrompt = std::function<std::expected<std::string, std::string>()>;

// Reads a secret key file; `password` is asked only for a protected key.
// A wrong password is told apart from a damaged file by the key's checksum.
std::expected<SecretKey, std::string> read_secret_key(const std::filesystem::path& file,
                                                      const PasswordPrompt& password);

struct KeyFiles {
    std::string secret;      // the .key file's text
    std::string public_key;  // the .pub file's text
};

// A new pair in minisign's formats; with a password, the secret key is
// protected by scrypt as minisign protects its own.
std::expected<KeyFiles, std::string> generate_key_pair(const std::optional<std::string>& password);

// The .pub file's text for the key.
std::string public_key_file(const SecretKey& key);

// A password from the terminal without echo, or one line of standard input
// when that is not a terminal.
std::expected<std::string, std::string> read_password(const char* prompt);

}  // namespace tamsel::release
