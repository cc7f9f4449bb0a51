// SemVer parsing and the updater's two comparison rules; RFC 3339 dates.
#include <gtest/gtest.h>

#include "semver/semver.hpp"
#include "updater/check/rfc3339.hpp"

namespace {

using namespace tamsel::semver;

// Tests the semver parser, the updater's two version comparisons and the RFC 3339 parser. v parses
// text, records a failure if it does not parse and returns a default Version so the test goes on.
// is_newer orders by SemVer precedence and breaks ties with build metadata. is_different counts
// any difference, build metadata included. compare_precedence ignores build metadata.
Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(Version{});
}

TEST(Semver, ParsesStrictlyAndRoundTrips) {
    // Accepted strings must print back unchanged. The largest 64-bit major number is accepted, and
    // one more is refused further down.
    for (std::string_view text : {"0.1.0", "1.2.3-rc.1", "1.2.3-0.a-b.3", "1.2.3+build.5", "1.2.3+001",
                                  "1.2.3-alpha+exp.sha.5114f85", "18446744073709551615.0.0"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
    const Version parsed = v("1.2.3-rc.1+b.7");
    EXPECT_EQ(parsed.major, 1u);
    EXPECT_EQ(parsed.minor, 2u);
    EXPECT_EQ(parsed.patch, 3u);
    EXPECT_EQ(parsed.pre, "rc.1");
    EXPECT_EQ(parsed.build, "b.7");
    // Refused: numeric parts with leading zeros, empty identifiers, surrounding whitespace and any
    // v prefix. Version::parse strips nothing, unlike the manifest reader.
    for (std::string_view bad :
         {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0+a_b",
          " 1.0.0", "1.0.0 ", "V1.0.0", "v1.0.0", "1.0.0\n", "18446744073709551616.0.0"}) {
        auto parsed_bad = Version::parse(bad);
        EXPECT_FALSE(parsed_bad) << "'" << bad << "'";
        if (!parsed_bad) {
            EXPECT_FALSE(parsed_bad.error().empty());
        }
    }
}

TEST(Semver, NewerThanRuleWithBuildMetadataAsTieBreaker) {
    const Version running = v("0.1.0");
    // "0.1.0+1" counts as newer only because of the build tie-break, while "0.1.0-rc.1" ranks
    // below the release.
    for (std::string_view newer : {"0.1.1", "0.2.0-beta", "0.1.0+1", "1.0.0"}) {
        EXPECT_TRUE(is_newer(v(newer), running)) << newer;
    }
    for (std::string_view not_newer : {"0.1.0", "0.1.0-rc.1", "0.0.9", "0.1.0-0"}) {
        EXPECT_FALSE(is_newer(v(not_newer), running)) << not_newer;
    }
    // Each pair is in ascending order.
    // clang-format off
    const std::pair<std::string_view, std::string_view> ascending[] = {
        {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},           {"1.0.0", "1.0.0+0"},
        {"1.0.0+1", "1.0.0+2"},           {"1.0.0+9", "1.0.0+10"},            {"1.0.0+1", "1.0.0+01"},
        {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},       {"1.0.0+9", "1.0.0+a"},
        {"1.0.0+a", "1.0.0+ab"},          {"1.0.0+ab", "1.0.0+b"},            {"1.0.0+a", "1.0.0+a.0"},
        {"1.0.0+Z", "1.0.0+a"},           {"1.0.0-rc.1+zzz", "1.0.0"},
    };
    // clang-format on
    for (const auto& [low, high] : ascending) {
        // Numeric build identifiers compare as numbers even past 64 bits. "+1" sorts before "+01".
        // Numbers sort before text, text compares in ASCII order so "Z" < "a", and a shorter
        // prefix comes first. A pre-release still loses to the release whatever its build
        // metadata.
        EXPECT_TRUE(is_newer(v(high), v(low))) << high << " > " << low;
        EXPECT_FALSE(is_newer(v(low), v(high))) << low << " < " << high;
    }
    // Precedence alone treats builds 1 and 2 as equal.
    EXPECT_EQ(compare_precedence(v("1.0.0+1"), v("1.0.0+2")), std::strong_ordering::equal);
}

TEST(Semver, DifferentFromRuleForDowngrades) {
    const Version running = v("0.1.0");
    // Build metadata and pre-release tags alone are enough to make versions count as different.
    EXPECT_TRUE(is_different(v("0.0.9"), running));
    EXPECT_TRUE(is_different(v("0.1.0+1"), running));
    EXPECT_TRUE(is_different(v("0.1.0-rc.1"), running));
    EXPECT_FALSE(is_different(v("0.1.0"), running));
}

TEST(Rfc3339, ParsesDateTimesAndRefusesTheRest) {
    using tamsel::updater::parse_rfc3339;
    struct Good {
        std::string_view text;
        std::int64_t unix_seconds;
        std::uint32_t nanoseconds;
        int offset_minutes;
    };
    // Offsets are converted to UTC, and lowercase t and z are accepted. Fractions are kept as
    // nanoseconds, so .25 gives 250000000. A second of :60 gives the previous whole second with
    // nanoseconds set to 1000000000, so it still sorts after .999999999.
    const Good good[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"2026-12-12T10:30:00Z", 1797071400, 0, 0},
        {"2026-12-12t10:30:00z", 1797071400, 0, 0},
        {"2026-12-12T11:30:00.25+01:00", 1797071400, 250000000, 60},
        {"2026-12-12T05:00:00-05:30", 1797071400, 0, -330},
        {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
        {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0},
        {"2016-12-31T23:59:60Z", 1483228799, 1000000000, 0},
        {"2017-01-01T00:59:60+01:00", 1483228799, 1000000000, 60},
    };
    for (const auto& g : good) {
        auto parsed = parse_rfc3339(g.text);
        ASSERT_TRUE(parsed) << g.text << ": " << parsed.error();
        EXPECT_EQ(parsed->unix_seconds, g.unix_seconds) << g.text;
        EXPECT_EQ(parsed->nanoseconds, g.nanoseconds) << g.text;
        EXPECT_EQ(parsed->offset_minutes, g.offset_minutes) << g.text;
    }
    // :60 is accepted only in the two good cases, where it falls at 23:59 UTC, and is refused at
    // 10:30:60. Other refusals: a numeric offset without a colon, an empty fraction, out-of-range
    // fields, trailing text and leading whitespace.
    for (std::string_view bad :
         {"", "2026-12-12", "2026-12-12 10:30:00Z", "2026-12-12T10:30Z", "2026-12-12T10:30:00",
          "2026-12-12T10:30:00+0100", "2026-12-12T10:30:00.Z", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2026-04-31T00:00:00Z", "2026-12-12T24:00:00Z", "2026-12-12T10:60:00Z", "2026-12-12T10:30:00+24:00",
          "2026-12-12T10:30:00Zjunk", "2026-12-12T10:30:60Z", "26-12-12T10:30:00Z", " 2026-12-12T10:30:00Z"}) {
        auto parsed = parse_rfc3339(bad);
        EXPECT_FALSE(parsed) << "'" << bad << "'";
    }
}

}  // namespace
