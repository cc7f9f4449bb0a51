// @brief Strict RFC 4648 base64: standard alphabet, canonical padding required, no whitespace.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::updater {

// The error is one of "Invalid symbol {}, offset {}.", "Invalid last symbol
// {}, offset {}.", "Invalid input length: {}" or "Invalid padding", with byte
// values in decimal.
std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);
std::string encode_base64(std::span<const unsigned char> bytes);

}  // namespace tamsel::updater
