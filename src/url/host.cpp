/*
 * Parses a URL host into its serialised form. Bracketed input goes to the IPv6 parser, and opaque
 * hosts are only checked and percent-encoded. A plain ASCII name is lower-cased where it stands;
 * anything else is percent-decoded, checked as UTF-8 and mapped through ICU's UTS #46 instance,
 * which is opened once and shared. Either kind of domain that ends in a number is then parsed
 * again as IPv4 and written in dotted decimal.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "url/icu_compat.hpp"
#include "url/percent_encoding.hpp"
#include "url/unicode.hpp"

namespace tamsel::url {
namespace {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    // Callers pass only checked hex digits; "| 0x20" folds 'A'–'F' onto 'a'–'f', so 'C' gives 'c'
    // - 'a' + 10 = 12.
    return (c | 0x20) - 'a' + 10;
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

constexpr bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

constexpr bool is_forbidden_domain_code_point(char c) {
    auto byte = static_cast<unsigned char>(c);
    // Adds '%', every C0 control and DEL to the host set; bytes from 0x80 up are not in it.
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// --- IPv4 ---

// Values above this are only ever compared against limits far below it, so
// parsing saturates here instead of overflowing on long inputs.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t{1} << 40;

// IPv4 number parser; nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part, as between the dots of "1..2", fails the whole address.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x" selects hex and a leading "0" octal: "0x1A" reads 26 and "017" reads 15, while "0x"
    // alone leaves no digits and reads 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_value(c);
        } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        // Clamping after each digit keeps the next multiply at most 2^40 * 16 + 15, far from
        // wrapping.
        if (value > ipv4_number_ceiling) value = ipv4_number_ceiling;
    }
    return value;
}

}  // namespace

// One trailing dot is dropped first, so "1.2.3." is judged on "3". A last label of only decimal
// digits answers yes at once; any other label counts only if it parses as an IPv4 number, such as
// "0x1f".
bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        // A lone "." is not a number.
        if (input.empty()) return false;
    }
    std::size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

namespace {

std::expected<std::string, ParseError> parse_ipv4(std::string_view input) {
    // A trailing dot is dropped once, so "1.2.3.4." still has four parts.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        std::size_t dot = input.find('.');
        std::string_view part = input.substr(0, dot);
        // A fifth part fails: at most four numbers are allowed.
        if (count == 4) return std::unexpected(ParseError::invalid_ipv4_address);
        auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(ParseError::invalid_ipv4_address);
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        input.remove_prefix(dot + 1);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::unexpected(ParseError::invalid_ipv4_address);
    }
    std::uint64_t ipv4 = numbers[count - 1];
    // The last part fills the bytes the others leave. With three parts it must be below 1 << 16,
    // so "1.2.65535" holds and "1.2.65536" fails; a single part may use all 32 bits.
    if (ipv4 >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(ParseError::invalid_ipv4_address);
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

// --- IPv6 ---

std::expected<std::string, ParseError> parse_ipv6(std::string_view input) {
    // Eight 16-bit pieces stay zero unless written; compress is the piece index where "::" stood.
    std::array<std::uint16_t, 8> address{};
    // The standard's indexes are signed ("compress" starts as null, here -1).
    auto piece = [&](int index) -> std::uint16_t& { return address[static_cast<std::size_t>(index)]; };
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    auto fail = [] { return std::unexpected(ParseError::invalid_ipv6_address); };

    // A leading colon must begin "::". It counts as an empty piece, so piece_index and compress
    // both become 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return fail();
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        // A ninth piece fails.
        if (piece_index == 8) return fail();
        // The colon after a piece was already consumed, so a colon seen here is the second of
        // "::"; a second "::" fails.
        if (at(pointer) == ':') {
            if (compress != -1) return fail();
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are read; a fifth is neither ':' nor '.' nor the end, so it
        // fails below.
        while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail();
            // Steps back over the digits just read as hex, since they were the first IPv4 number.
            pointer -= static_cast<std::size_t>(length);
            // The IPv4 part needs two free pieces, so it cannot start past index 6.
            if (piece_index > 6) return fail();
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return fail();
                    }
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) return fail();
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    int number = at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return fail();
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail();
                    ++pointer;
                }
                piece(piece_index) = static_cast<std::uint16_t>(piece(piece_index) * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single trailing colon, as in "1:", fails.
            if (at(pointer) == -1) return fail();
        } else if (at(pointer) != -1) {
            return fail();
        }
        piece(piece_index++) = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after "::" to the end. For "::1:2", compress is 1 and piece_index
    // is 3, so two swaps put 1 and 2 at indexes 6 and 7 and leave zeros between.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(piece(piece_index), piece(compress + swaps - 1));
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail();
    }

    // Serialiser: compress the first longest run of two or more zero pieces.
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && piece(j) == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        // Jumps over a whole zero run at once, or over one non-zero piece.
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // Skips the zeros that the "::" already stands for.
        if (ignore0 && piece(i) == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // At index 0 the run needs "::"; elsewhere the previous piece already wrote its ':',
            // so one more makes "::". "1::" thus comes out as "[1::]".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        // Prints hex without leading zeros, but a zero piece still prints "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (piece(i) >> shift) & 15;
            if (digit != 0 || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// --- opaque hosts and domains ---

std::expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
    // Forbidden host code points fail, while '%' and non-ASCII bytes are accepted; the other C0
    // controls, DEL and bytes from 0x80 up are percent-encoded.
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) return std::unexpected(ParseError::invalid_domain_character);
    }
    std::string out;
    out.reserve(input.size());
    append_encoded(input, c0_control_set, out);
    return out;
}

const UIDNA* uts46() {
    // Immutable once opened; ICU allows concurrent use of one instance.
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        // If opening fails the instance stays null, and every non-ASCII domain then fails in
        // domain_to_ascii.
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// CheckHyphens and VerifyDnsLength are off in the URL Standard.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string result;
    if (ascii) {
        // An ASCII domain is only lower-cased, Punycode labels included.
        result.resize(domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) result[i] = ascii_lower(domain[i]);
    } else {
        std::string mapped(domain);
        apply_newer_uts46_mappings(mapped);
        const UIDNA* idna = uts46();
        // The limit keeps size * 2 and the int32_t lengths handed to ICU from overflowing.
        if (idna == nullptr || mapped.size() > INT32_MAX / 4) {
            return std::unexpected(ParseError::invalid_international_domain_name);
        }
        // The first attempt uses twice the input, or at least 64 bytes. On overflow ICU returns
        // the length it needs, and the second attempt gets exactly that.
        result.resize(std::max<std::size_t>(mapped.size() * 2, 64));
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(idna, mapped.data(), static_cast<int32_t>(mapped.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info, &status);
            // Only the first attempt may retry; an overflow on the second is a failure.
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(static_cast<std::size_t>(length));
                continue;
            }
            // A succeeding status is not enough: any bit in info.errors outside the ignored set
            // also fails.
            if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) {
                return std::unexpected(ParseError::invalid_international_domain_name);
            }
            result.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    // An empty result fails, including an empty ASCII domain.
    if (result.empty()) return std::unexpected(ParseError::invalid_international_domain_name);
    return result;
}

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // Only the inside of the brackets is parsed; "[]" gives empty input, which fails for
        // having fewer than eight pieces.
        if (input.back() != ']' || input.size() < 2) return std::unexpected(ParseError::invalid_ipv6_address);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);

    // Most hosts are plain ASCII names: lower-cased and checked in one pass.
    bool plain = !input.empty();
    for (char c : input) plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '%';
    if (plain) {
        std::string out(input.size(), '\0');
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Forbidden characters are checked on the original byte as it is lower-cased.
            if (is_forbidden_domain_code_point(input[i])) return std::unexpected(ParseError::invalid_domain_character);
            out[i] = ascii_lower(input[i]);
        }
        if (ends_in_a_number(out)) return parse_ipv4(out);
        return out;
    }

    // Empty input also arrives here, as it is not plain, and fails in domain_to_ascii.
    std::string decoded = percent_decode(input);
    // Bytes that are not UTF-8 decode to U+FFFD, which UTS #46 disallows.
    if (!is_valid_utf8(decoded)) return std::unexpected(ParseError::invalid_international_domain_name);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return ascii;
    // Checked again on the mapped result, since decoding may have turned a percent escape into a
    // forbidden character.
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(c)) return std::unexpected(ParseError::invalid_domain_character);
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace tamsel::url
