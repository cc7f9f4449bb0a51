/*
 * Percent-decodes text: each '%' followed by two hex digits, in either case, becomes one byte, and
 * any other '%' is copied unchanged.
 */
#include "url/percent_encoding.hpp"

namespace tamsel::url {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Both digits must exist, so "a%4" at the end is kept as text.
        if (input[i] == '%' && i + 2 < input.size() && hex_digit(input[i + 1]) >= 0 && hex_digit(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(input[i + 1]) * 16 + hex_digit(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

}  // namespace tamsel::url
