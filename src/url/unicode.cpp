/*
 * Checks and repairs UTF-8 one sequence at a time through sequence_length. is_valid_utf8 stops at
 * the first ill-formed sequence. to_valid_utf8 instead writes U+FFFD for each one and skips the
 * maximal ill-formed prefix that the helper reports.
 */
#include "url/unicode.hpp"

namespace tamsel::url {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 when it is ill-formed;
// `subpart` receives the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& subpart) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    subpart = 1;
    if (lead < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // Narrowed second-byte ranges refuse overlong forms (E0, F0), surrogates (ED) and code
        // points past U+10FFFF (F4).
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        // Bytes 80–C1 and F5–FF never start a sequence.
        return 0;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        // A sequence cut off by the end is ill-formed; subpart still counts the good bytes before
        // the cut.
        if (at + i >= s.size()) return 0;
        unsigned char next = byte(at + i);
        if (next < lower || next > upper) return 0;
        lower = 0x80;
        upper = 0xBF;
        // For E2 82 followed by 'A', subpart reaches 2, so both bytes become one U+FFFD and 'A' is
        // kept.
        subpart = i + 1;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = sequence_length(bytes, i, subpart);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = sequence_length(bytes, i, subpart);
        if (length == 0) {
            out += replacement_character;
            // subpart is at least 1, so the loop always advances.
            i += subpart;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace tamsel::url
