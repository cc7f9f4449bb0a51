/*
 * Parses version text into a Version strictly, left to right, and orders versions in two ways.
 * take_number consumes each numeric core component from a view it shrinks in place.
 * check_identifiers validates the pre-release and build lists. compare_identifiers walks two lists
 * segment by segment, both for precedence and for the build tie-break. No state is shared between
 * calls.
 */
#include "semver/semver.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters, digits and '-' may appear in an identifier; anything else, such as '_' or a
// non-ASCII byte, is rejected.
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Names what the parser found instead of what it wanted, giving error texts like "unexpected
// character 'x' after patch version number".
std::string describe(std::string_view rest) {
    if (rest.empty()) return "end of input";
    return fmt::format("character '{}'", rest.front());
}

// Reads one numeric component and the separator that must follow it.
std::expected<std::uint64_t, std::string> take_number(std::string_view& text, std::string_view what) {
    // Consumes only the leading run of digits; the caller checks the dot after it. On any error
    // `text` is left unchanged, because the prefix is removed only on success.
    std::size_t length = 0;
    while (length < text.size() && is_digit(text[length])) ++length;
    if (length == 0) return std::unexpected(fmt::format("unexpected {} while parsing {}", describe(text), what));
    if (length > 1 && text[0] == '0') return std::unexpected(fmt::format("invalid leading zero in {}", what));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Overflow is caught before the multiply. "18446744073709551616" fails on its last digit:
        // value 1844674407370955161 exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160. A final 5
        // passes, since the bound is then equal rather than smaller.
        if (value > (UINT64_MAX - digit) / 10) return std::unexpected(fmt::format("value of {} exceeds u64", what));
        value = value * 10 + digit;
    }
    text.remove_prefix(length);
    return value;
}

// Validates a dot-separated identifier list; numeric pre-release identifiers
// may not carry leading zeros, build identifiers may.
std::expected<void, std::string> check_identifiers(std::string_view list, bool pre_release) {
    // An empty list is one empty segment and so an error, which is why "1.2.3-" and "1.2.3+" are
    // refused. A trailing or doubled dot, as in "rc..1", fails the same way.
    std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
    std::size_t start = 0;
    while (true) {
        std::size_t end = list.find('.', start);
        std::string_view id = list.substr(start, end == std::string_view::npos ? end : end - start);
        if (id.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
        for (char c : id) {
            if (!is_identifier_char(c)) return std::unexpected(fmt::format("unexpected character '{}' in {}", c, what));
        }
        // Only all-digit pre-release identifiers are checked: "01" fails, while "0", "0a" and
        // build "001" pass.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return std::unexpected(fmt::format("invalid leading zero in {}", what));
        }
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
    // Identifiers of digits of any length: compare values without leading zeros.
    std::string_view va = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    // An all-zero identifier has no non-zero character, so npos clamps to the size and its value
    // becomes the empty view, equal to any other zero.
    std::string_view vb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // With the zeros gone, a longer digit string is the larger number, and equal lengths compare
    // as text: "007" against "10" compares "7" with "10" and is less.
    if (va.size() != vb.size()) return va.size() <=> vb.size();
    return va.compare(vb) <=> 0;
}

// Compares dot-separated identifier lists; `leading_zeros_rank` breaks ties
// between equal numbers written differently (only build metadata has them).
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool leading_zeros_rank) {
    while (true) {
        std::size_t ea = a.find('.'), eb = b.find('.');
        std::string_view ia = a.substr(0, ea), ib = b.substr(0, eb);
        // Numeric identifiers rank below alphanumeric ones, so "1.0.0-1" < "1.0.0-alpha".
        bool na = all_digits(ia), nb = all_digits(ib);
        std::strong_ordering order = std::strong_ordering::equal;
        if (na && nb) {
            order = compare_numeric_text(ia, ib);
            // Equal values written differently rank by length, so build "01" ranks above "1".
            if (order == 0 && leading_zeros_rank) order = ia.size() <=> ib.size();
        } else if (na != nb) {
            order = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = ia.compare(ib) <=> 0;
        }
        if (order != 0) return order;
        bool more_a = ea != std::string_view::npos, more_b = eb != std::string_view::npos;
        // When one list runs out first and all earlier segments were equal, the longer list ranks
        // higher: "alpha" < "alpha.1".
        if (!more_a || !more_b) return more_a <=> more_b;
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
    }
}

}  // namespace

// Order of reading: major, dot, minor, dot, patch, then an optional '-' list up to the first '+',
// then an optional '+' list to the end. "1.2" fails with "unexpected end of input after minor
// version number".
std::expected<Version, std::string> Version::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
    Version version;
    std::string_view rest = text;
    auto expect_dot = [&](std::string_view after) -> std::expected<void, std::string> {
        if (rest.empty() || rest.front() != '.') {
            return std::unexpected(fmt::format("unexpected {} after {}", describe(rest), after));
        }
        rest.remove_prefix(1);
        return {};
    };
    auto major = take_number(rest, "major version number");
    if (!major) return std::unexpected(major.error());
    if (auto dot = expect_dot("major version number"); !dot) return std::unexpected(dot.error());
    auto minor = take_number(rest, "minor version number");
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = expect_dot("minor version number"); !dot) return std::unexpected(dot.error());
    auto patch = take_number(rest, "patch version number");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        // The pre-release list ends at the first '+' or at the end; a '-' inside it, as in
        // "1.0.0-a-b", stays part of the identifier.
        std::size_t end = rest.find('+');
        version.pre = rest.substr(0, end);
        if (auto ok = check_identifiers(version.pre, true); !ok) return std::unexpected(ok.error());
        rest.remove_prefix(version.pre.size());
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        // Everything after the first '+' is build metadata, so a second '+' fails the character
        // check.
        version.build = rest;
        if (auto ok = check_identifiers(version.build, false); !ok) return std::unexpected(ok.error());
        rest = {};
    }
    // Reached only when the patch number is followed by something other than '-' or '+', as in
    // "1.2.3x".
    if (!rest.empty()) {
        return std::unexpected(fmt::format("unexpected {} after patch version number", describe(rest)));
    }
    return version;
}

// Fields are written back exactly as they were parsed, so for a parsed version the text equals its
// input.
std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += '-' + pre;
    if (!build.empty()) out += '+' + build;
    return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks any pre-release of the same core: true <=> false is greater, so "1.0.0" >
    // "1.0.0-rc.1". Two releases are equal here.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    return compare_identifiers(a.pre, b.pre, false);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    // Here the sign flips: a version with build metadata ranks above the same one without it, so
    // "1.0.0+1" > "1.0.0".
    if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
    return compare_identifiers(a.build, b.build, true);
}

}  // namespace tamsel::semver
