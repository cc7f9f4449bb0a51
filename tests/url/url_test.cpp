/*
 * Checks Url::parse through its results and error codes: how non-UTF-8 bytes are handled, when a
 * base is refused or required, and which ParseError each malformed part yields.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

using tamsel::url::ParseError;
using tamsel::url::Url;

TEST(Url, BytesThatAreNotUtf8AreReplacedNotRejected) {
    struct Case {
        std::string input;
        std::string href;
    };
    // Bad or cut-off UTF-8 in the path, query or fragment becomes %EF%BF%BD, while a complete
    // sequence keeps its own bytes. The NUL case needs the explicit length 13, or the string would
    // end at the NUL.
    const Case cases[] = {
        {"https://h/\xFF", "https://h/%EF%BF%BD"},
        {"https://h/?\xC3", "https://h/?%EF%BF%BD"},
        {"https://h/#\xE2\x82", "https://h/#%EF%BF%BD"},
        {"https://h/\xF0\x9F\x98\x80", "https://h/%F0%9F%98%80"},
        {std::string("https://h/a\0b", 13), "https://h/a%00b"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href);
    }
    // In the host the same byte is an error, not replaced.
    EXPECT_FALSE(Url::parse("https://\xFF/"));
}

TEST(Url, OpaquePathCannotServeAsABase) {
    auto mail = Url::parse("mailto:someone@tamsel.example");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->has_opaque_path());
    // A relative input against an opaque-path base reports a different error from having no base
    // at all.
    EXPECT_EQ(Url::parse("/app", &*mail).error(), ParseError::relative_url_with_opaque_base);
    EXPECT_EQ(Url::parse("/app").error(), ParseError::relative_url_without_base);

    auto base = Url::parse("https://app.tamsel.example/start/here?x=1#top");
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->has_opaque_path());
    EXPECT_EQ(Url::parse("/user-settings", &*base)->href(), "https://app.tamsel.example/user-settings");
}

// The base text is parsed only when the address first needs it, yet a base
// that does not parse fails every address, as in the standard's API.
TEST(Url, ABaseGivenAsTextMustParseWhetherNeededOrNot) {
    for (const char* input : {"https://tamsel.example/a", "https:b", "/c", "d", "file:///e", "sc:f", "#g"}) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(Url::parse(input, std::string_view("https://app.tamsel.example/x/")));
        // Absolute inputs fail here too, so the base text is checked even when it goes unused.
        EXPECT_FALSE(Url::parse(input, std::string_view("https://a b/")));
    }
    // With a special base of the same scheme, "https:b" resolves as a relative path against the
    // base's directory.
    EXPECT_EQ(Url::parse("https:b", std::string_view("https://app.tamsel.example/x/"))->href(),
              "https://app.tamsel.example/x/b");
}

TEST(Url, ErrorsNameTheirCause) {
    EXPECT_EQ(Url::parse("https://h:65536/").error(), ParseError::invalid_port);
    EXPECT_EQ(Url::parse("https://[::1/").error(), ParseError::invalid_ipv6_address);
    EXPECT_EQ(Url::parse("https://1.2.3.256/").error(), ParseError::invalid_ipv4_address);
    EXPECT_EQ(Url::parse("https://a b/").error(), ParseError::invalid_domain_character);
    EXPECT_EQ(Url::parse("https:///").error(), ParseError::empty_host);
    EXPECT_EQ(message(ParseError::invalid_port), "invalid port number");
}

}  // namespace
