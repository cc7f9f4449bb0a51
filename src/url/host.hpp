// @brief The WHATWG host parser: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamsel::url {

// For each byte of a plain domain, its lower-case form; 0 for the others.
inline constexpr std::array<char, 256> plain_domain_bytes = [] {
    std::array<char, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = static_cast<char>(c | 0x20);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (char c : {'-', '_', '.'}) table[static_cast<unsigned char>(c)] = c;
    return table;
}();

// Parses `input` and returns the host's serialisation ("[::1]" for IPv6).
// `is_opaque` is true for URLs whose scheme is not special.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

// Writes `input` lower-cased into `out` (resized to fit) and returns true
// when it is a domain that parsing would only lower-case: ASCII letters,
// digits, "-", "_" and dots, not ending in a number (which would make it
// IPv4). Otherwise returns false and leaves `out` to be overwritten.
template <typename String>
bool lower_plain_domain(std::string_view input, String& out);

bool ends_in_a_number(std::string_view input);

// The Standard's "domain to ASCII" with beStrict false.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

template <typename String>
bool lower_plain_domain(std::string_view input, String& out) {
    if (input.empty()) return false;
    out.resize(input.size());
    std::size_t last_label = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char lower = plain_domain_bytes[static_cast<unsigned char>(input[i])];
        if (lower == 0) return false;
        out[i] = lower;
        if (lower == '.' && i + 1 < input.size()) last_label = i + 1;
    }
    // Only a last label that starts with a digit can make the host IPv4.
    const char first = out[last_label];
    return first < '0' || first > '9' || !ends_in_a_number({out.data(), out.size()});
}

}  // namespace tamsel::url
