// @brief The WHATWG percent-encode sets, percent-encoding and percent-decoding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::url {

// One bit per byte value; bytes from 0x80 up are in every set, so encoding a
// UTF-8 string byte by byte is the Standard's "UTF-8 percent-encode".
class EncodeSet {
public:
    constexpr bool contains(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }

    constexpr EncodeSet with(std::string_view extra) const {
        EncodeSet result = *this;
        for (char c : extra) {
            auto byte = static_cast<unsigned char>(c);
            result.bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        }
        return result;
    }

    static constexpr EncodeSet c0_control() {
        EncodeSet set;
        set.bits_[0] = 0xFFFFFFFFu;             // 0x00 to 0x1F
        set.bits_[1] = std::uint64_t{1} << 63;  // 0x7F
        set.bits_[2] = set.bits_[3] = ~std::uint64_t{0};
        return set;
    }

private:
    std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet c0_control_set = EncodeSet::c0_control();
inline constexpr EncodeSet fragment_set = c0_control_set.with(" \"<>`");
inline constexpr EncodeSet query_set = c0_control_set.with(" \"#<>");
inline constexpr EncodeSet special_query_set = query_set.with("'");
inline constexpr EncodeSet path_set = query_set.with("?^`{}");
inline constexpr EncodeSet userinfo_set = path_set.with("/:;=@[\\]|");

inline void percent_encode_byte(unsigned char byte, std::string& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
}

inline void append_encoded(std::string_view input, const EncodeSet& set, std::string& out) {
    for (char c : input) {
        auto byte = static_cast<unsigned char>(c);
        if (set.contains(byte)) {
            percent_encode_byte(byte, out);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_decode(std::string_view input);

}  // namespace tamsel::url
