/*
 * Keeps a random 64-bit number for this install in a private file and uses it to decide whether
 * the install is in a release's staged rollout. `install_id` reads the file first. Only when the
 * file is absent or unreadable does it draw random bytes, make the directory and create the file
 * exclusively, so that when two processes race, the first one's number is used. `in_rollout`
 * hashes the number's bytes together with the version string using BLAKE2b. It then compares the
 * first 8 digest bytes, taken as a number modulo 100, against the percent.
 */
#include "updater/check/rollout.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>

#include "platform/files.hpp"
#include "updater/trust/minisign.hpp"

namespace tamsel::updater {
namespace {

constexpr std::string_view file_name = "install-id";

// Accepts exactly 16 hex digits once trailing CR/LF are stripped. For example,
// "00000000000000ff\n" gives 255, while "ff" fails the length test even though it parses.
std::optional<std::uint64_t> parse(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 16 || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Read as every state file is: the user's own regular file, or nothing.
std::optional<std::uint64_t> read(const std::filesystem::path& path) {
    // The 64-byte limit leaves ample room for 16 digits and a line ending.
    auto text = platform::read_own_file(path, 64);
    return text ? parse(*text) : std::nullopt;
}

}  // namespace

std::expected<std::uint64_t, std::string> install_id(const std::filesystem::path& data_directory) {
    const std::filesystem::path path = data_directory / file_name;
    if (auto known = read(path)) return *known;
    if (!minisign::crypto_ready()) return std::unexpected(std::string("libsodium could not start"));
    std::uint64_t fresh = 0;
    randombytes_buf(&fresh, sizeof fresh);
    // Writes zero-padded lower-case digits and a newline, the form that `parse` reads back.
    const std::string text = fmt::format("{:016x}\n", fresh);
    if (auto made = platform::make_private_directory(data_directory); !made) return std::unexpected(made.error());
    // Made anew where there is none; another process that got there first wins.
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
        if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
        }
        return fresh;
    }
    // Another process created the file between the first read and the open, so its number is used
    // if it reads back valid.
    if (errno == EEXIST) {
        if (auto known = read(path)) return *known;
        // Damaged, or not the user's own: a new number takes its place.
        if (auto replaced = platform::save_file(path, text, 0600); !replaced)
            return std::unexpected(replaced.error());
        return fresh;
    }
    return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
}

bool in_rollout(std::uint64_t install_id, std::string_view version, int percent) {
    // Shares of 100 or more pass even when libsodium cannot start, and shares of 0 or less never
    // pass.
    if (percent >= 100) return true;
    if (percent <= 0 || !minisign::crypto_ready()) return false;
    std::array<unsigned char, crypto_generichash_BYTES_MIN> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    std::array<unsigned char, 8> number{};
    // Serializes the number byte by byte, least significant first, so the digest is the same on
    // any host byte order.
    for (std::size_t i = 0; i < number.size(); ++i) number[i] = static_cast<unsigned char>(install_id >> (8 * i));
    crypto_generichash_update(&state, number.data(), number.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(version.data()), version.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{digest[i]} << (8 * i);
    // For example, when value % 100 is 37, a percent of 40 includes the install and a percent of
    // 37 does not.
    return value % 100 < static_cast<std::uint64_t>(percent);
}

}  // namespace tamsel::updater
