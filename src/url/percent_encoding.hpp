// @brief The WHATWG percent-encode sets, percent-encoding and percent-decoding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::url {

// One entry per byte value; bytes from 0x80 up are in every set, so encoding
// a UTF-8 string byte by byte is the Standard's "UTF-8 percent-encode".
class EncodeSet {
public:
    constexpr bool contains(unsigned char byte) const { return members_[byte]; }

    constexpr EncodeSet with(std::string_view extra) const {
        EncodeSet result = *this;
        for (char c : extra) result.members_[static_cast<unsigned char>(c)] = true;
        return result;
    }

    static constexpr EncodeSet c0_control() {
        EncodeSet set;
        for (unsigned byte = 0; byte < 256; ++byte) set.members_[byte] = byte < 0x20 || byte >= 0x7F;
        return set;
    }

private:
    std::array<bool, 256> members_{};
};

inline constexpr EncodeSet c0_control_set = EncodeSet::c0_control();
inline constexpr EncodeSet fragment_set = c0_control_set.with(" \"<>`");
inline constexpr EncodeSet query_set = c0_control_set.with(" \"#<>");
inline constexpr EncodeSet special_query_set = query_set.with("'");
inline constexpr EncodeSet path_set = query_set.with("?^`{}");
inline constexpr EncodeSet userinfo_set = path_set.with("/:;=@[\\]|");

template <typename String>
void percent_encode_byte(unsigned char byte, String& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
}

// Runs of bytes outside the set are copied whole; most text has no byte to
// encode. `String` is std::string or another string of char.
template <typename String>
void append_encoded(std::string_view input, const EncodeSet& set, String& out) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto byte = static_cast<unsigned char>(input[i]);
        if (!set.contains(byte)) continue;
        out.append(input.data() + run, i - run);
        percent_encode_byte(byte, out);
        run = i + 1;
    }
    out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input);

}  // namespace tamsel::url
