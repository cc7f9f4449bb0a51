// @brief UTF-8 checks and the WHATWG decoder's replacement of ill-formed sequences.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::url {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subsequence by U+FFFD, as the Encoding
// Standard's UTF-8 decoder does, so the result is always valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tamsel::url
