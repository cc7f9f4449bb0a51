/*
 * Standard base64 with the "+/" alphabet and "=" padding. decode_base64 checks the whole text
 * before decoding, then gathers six bits per symbol and emits a byte whenever eight are pending.
 * encode_base64 packs three bytes into four symbols and pads the last group.
 */
#include "updater/trust/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace tamsel::updater {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: each alphabet byte maps to its index and every other byte to -1, so "="
// also reads as -1.
constexpr std::array<signed char, 256> decoding_table = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}();

}  // namespace

std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
    // Bytes outside the alphabet are reported first; then a "=" that is not
    // part of the padding run at the very end.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (decoding_table[byte] < 0 && byte != '=')
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, i));
    }
    // For "TQ==", data_length becomes 2 and padding 2.
    std::size_t data_length = text.size();
    while (data_length > 0 && text[data_length - 1] == '=') --data_length;
    const std::size_t padding = text.size() - data_length;
    if (std::size_t misplaced = text.substr(0, data_length).find('='); misplaced != std::string_view::npos) {
        return std::unexpected(fmt::format("Invalid symbol 61, offset {}.", misplaced));
    }
    // A single leftover symbol carries only six bits, less than one byte, so a length of 1 mod 4
    // can never be valid.
    if (data_length % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", data_length));
    // Padding is required: a two-symbol tail needs "==", a three-symbol tail needs "=", and a full
    // group needs none, so "TQ" alone is refused.
    if ((4 - data_length % 4) % 4 != padding) return std::unexpected(std::string("Invalid padding"));

    std::vector<unsigned char> out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int pending = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        // "TQ" reads T as 19 and then Q as 16, giving bits 19<<6|16 = 1232 with 12 pending. One
        // byte, 1232>>4 = 77, is emitted, leaving bits 0 with 4 pending.
        bits = (bits << 6) | static_cast<std::uint32_t>(decoding_table[static_cast<unsigned char>(text[i])]);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<unsigned char>(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    // The bits the last symbol carries beyond the final byte must be zero.
    if (bits != 0) {
        // With "TR==", R is 17 and leaves bits 1, so the text is refused even though it yields the
        // same byte 77.
        auto last = static_cast<unsigned char>(text[data_length - 1]);
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, data_length - 1));
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto byte = [&](std::size_t at) -> std::uint32_t { return static_cast<unsigned char>(bytes[at]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // One byte 77 gives n = 77<<16, then symbols 19 and 16, which are "TQ", followed by "==".
        std::uint32_t n = byte(i) << 16;
        if (rest == 2) n |= byte(i + 1) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string encode_base64(std::span<const unsigned char> bytes) {
    // Views the same bytes as chars and passes them to the string_view overload.
    return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tamsel::updater
