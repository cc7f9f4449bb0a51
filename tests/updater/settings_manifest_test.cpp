// Reading the updater settings and release manifests.
#include <gtest/gtest.h>

#include "json/json_reader.hpp"
#include "updater/check/manifest.hpp"
#include "updater/check/settings.hpp"

namespace {

using namespace tamsel::updater;
using tamsel::json::Json;

// Tests how the updater reads JSON text into settings and release manifests, and how the JSON
// reader handles nesting and repeated keys. The helpers parse text with tamsel::json::parse and
// pass both the value and its list of repeated keys to read_settings or read_release, so duplicate
// fields are judged by the readers and not by the parser. Accepted values are checked field by
// field. Each refusal's message is compared word for word, so rewording a message means changing
// the expectations here. choose_entry and check_transport are then run on what the readers return.
constexpr std::string_view key = R"("pubkey": "KEY")";

// Wraps the body in braces so cases can list bare key/value pairs. Every body here must be valid
// JSON, because only read_settings is meant to refuse it.
std::expected<UpdaterSettings, UpdateError> read(std::string_view body) {
    auto document = tamsel::json::parse(std::string("{") + std::string(body) + "}");
    EXPECT_TRUE(document) << body;
    return read_settings(document->value, document->duplicates);
}

TEST(UpdaterSettings, EachKeyInBothForms) {
    // The pubkey alone is enough to be accepted: endpoints come back empty, every flag is false
    // and the windows block is absent.
    auto defaults = read(key);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->endpoints.empty());
    EXPECT_EQ(defaults->pubkey, "KEY");
    EXPECT_FALSE(defaults->dangerous_insecure_transport_protocol || defaults->dangerous_accept_invalid_certs ||
                 defaults->dangerous_accept_invalid_hostnames || defaults->require_signed_version ||
                 defaults->allow_downgrades || defaults->windows);

    // Each flag pairs its camelCase and kebab-case spelling with a pointer-to-member, so one loop
    // checks that either spelling sets the same field.
    struct Flag {
        std::string_view camel, kebab;
        bool UpdaterSettings::*member;
    };
    const Flag flags[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &UpdaterSettings::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
         &UpdaterSettings::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &UpdaterSettings::dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
        {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
    };
    for (const auto& flag : flags) {
        for (std::string_view name : {flag.camel, flag.kebab}) {
            auto settings = read(std::string(key) + ", \"" + std::string(name) + "\": true");
            ASSERT_TRUE(settings) << name;
            EXPECT_TRUE((*settings).*flag.member) << name;
            // Giving both spellings counts as one field repeated, and the message always names the
            // camel form whichever spelling the loop is testing, so spellings are merged before
            // duplicates are judged.
            auto twice = read(std::string(key) + ", \"" + std::string(flag.camel) + "\": true, \"" +
                              std::string(flag.kebab) + "\": false");
            ASSERT_FALSE(twice);
            EXPECT_EQ(twice.error().message(), "duplicate field `" + std::string(flag.camel) + "`");
            // A type error also names the camel form, even when the input used the kebab spelling.
            auto wrong = read(std::string(key) + ", \"" + std::string(name) + "\": \"yes\"");
            ASSERT_FALSE(wrong);
            EXPECT_EQ(wrong.error().message(),
                      "invalid type for `" + std::string(flag.camel) + "`: expected a boolean, found a string");
        }
    }

    // checkInterval is in hours and becomes whole seconds: 24 gives 86400 and 0.5 gives 1800. 1e-9
    // hours is far below a second yet still gives 1, so a positive interval never rounds down to
    // zero.
    for (const auto& [body, seconds] : {std::pair{R"("checkInterval": 24)", 86400}, {R"("check-interval": 0.5)", 1800},
                                        {R"("checkInterval": 1e-9)", 1}}) {
        auto settings = read(std::string(key) + ", " + body);
        ASSERT_TRUE(settings && settings->check_interval) << body;
        EXPECT_EQ(settings->check_interval->count(), seconds) << body;
    }

    // Keys that no reader knows, such as unknownKey, are ignored. The windows object accepts mixed
    // spellings in one block (install-mode next to installerArgs).
    auto full = read(R"("endpoints": ["https://u.example/{{target}}/{{arch}}?v={{current_version}}"], "pubkey": "K",
                        "windows": {"install-mode": "quiet", "installerArgs": ["/S"]}, "unknownKey": 1)");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->endpoints.size(), 1u);
    // The URL parser percent-encodes the braces in the path but leaves them untouched in the
    // query, so the same brace text ends up in two different forms.
    EXPECT_EQ(full->endpoints[0].href(), "https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?v={{current_version}}");
    ASSERT_TRUE(full->windows);
    EXPECT_EQ(full->windows->install_mode, WindowsSettings::InstallMode::quiet);
    EXPECT_EQ(full->windows->installer_args, std::vector<std::string>{"/S"});
}

TEST(UpdaterSettings, RefusalsNameTheSetting) {
    // Each body is paired with its full message. Messages use the camel name even when the input
    // said check-interval, and they print numbers in shortest form, so 1e300 appears as 1e+300.
    // With no pubkey, the missing field is reported even though endpoints is present.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("endpoints": [])", "missing field `pubkey`"},
        {R"("pubkey": 5)", "invalid type for `pubkey`: expected a string, found a number"},
        {R"("pubkey": "K", "pubkey": "L")", "duplicate field `pubkey`"},
        {R"("pubkey": "K", "endpoints": [], "endpoints": [])", "duplicate field `endpoints`"},
        {R"("pubkey": "K", "allowDowngrades": true, "allowDowngrades": true)", "duplicate field `allowDowngrades`"},
        {R"("pubkey": "K", "endpoints": "https://u.example")",
         "invalid type for `endpoints`: expected an array, found a string"},
        {R"("pubkey": "K", "endpoints": [1])", "invalid type for `endpoints`: expected a string, found a number"},
        {R"("pubkey": "K", "endpoints": ["/latest.json"])",
         "invalid URL in `endpoints`: relative URL without a base: /latest.json"},
        {R"("pubkey": "K", "checkInterval": "24")",
         "invalid type for `checkInterval`: expected a positive number of hours, found a string"},
        {R"("pubkey": "K", "checkInterval": 0)",
         "invalid value for `checkInterval`: expected a positive number of hours, at most 8784, found 0"},
        {R"("pubkey": "K", "check-interval": -24)",
         "invalid value for `checkInterval`: expected a positive number of hours, at most 8784, found -24"},
        {R"("pubkey": "K", "checkInterval": 1e300)",
         "invalid value for `checkInterval`: expected a positive number of hours, at most 8784, found 1e+300"},
        {R"("pubkey": "K", "checkInterval": 1, "check-interval": 2)", "duplicate field `checkInterval`"},
        {R"("pubkey": "K", "windows": ["quiet"])", "invalid type for `windows`: expected an object, found an array"},
        {R"("pubkey": "K", "windows": {"installMode": "loud"})",
         "unknown variant `loud` for `installMode`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"("pubkey": "K", "windows": {"installMode": "quiet", "install-mode": "quiet"})",
         "duplicate field `installMode`"},
        {R"("pubkey": "K", "windows": {"installerArgs": [true]})",
         "invalid type for `installerArgs`: expected a string, found a boolean"},
    };
    for (const auto& [body, message] : cases) {
        auto document = tamsel::json::parse(std::string("{") + std::string(body) + "}");
        ASSERT_TRUE(document) << body;
        auto settings = read_settings(document->value, document->duplicates);
        ASSERT_FALSE(settings) << body;
        EXPECT_EQ(settings.error().kind(), UpdateError::Kind::settings);
        EXPECT_EQ(settings.error().message(), message) << body;
    }
    // A top-level value that is not an object is refused as well, here with an empty list of
    // duplicates.
    EXPECT_FALSE(read_settings(Json::array(), {}));
}

TEST(UpdaterSettings, EndpointsMustUseHttpsUnlessInsecureTransportIsAllowed) {
    // Each body is paired with whether check_transport accepts it. No endpoints passes. The scheme
    // match ignores case, so HTTPS passes. One http URL among https ones fails the whole list. ftp
    // fails without the insecure flag, and the flag lets http through.
    const std::pair<std::string_view, bool> cases[] = {
        {R"("pubkey": "K")", true},
        {R"("pubkey": "K", "endpoints": ["https://u.example/a", "HTTPS://U.example/b"])", true},
        {R"("pubkey": "K", "endpoints": ["https://u.example/a", "http://u.example/b"])", false},
        {R"("pubkey": "K", "endpoints": ["ftp://u.example/a"])", false},
        {R"("pubkey": "K", "endpoints": ["http://u.example/a"], "dangerousInsecureTransportProtocol": true)", true},
    };
    for (const auto& [body, accepted] : cases) {
        // read_settings accepts every one of these bodies. The transport rule is a separate step,
        // so callers must run check_transport after reading.
        auto settings = read(body);
        ASSERT_TRUE(settings) << body;
        auto ok = check_transport(*settings);
        EXPECT_EQ(ok.has_value(), accepted) << body;
        if (!ok) {
            EXPECT_EQ(ok.error().message(), "The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
}

// Parses the text as it stands, with no braces added, so manifest cases can also test non-object
// documents.
std::expected<ReleaseInfo, UpdateError> release(std::string_view text) {
    auto document = tamsel::json::parse(text);
    EXPECT_TRUE(document) << text;
    return read_release(document->value, document->duplicates);
}

TEST(ReleaseManifest, FormsAndVersions) {
    // Single-entry form, with url and signature at the top level. "vv1.2.0" is reported as 1.2.0,
    // so the reader drops leading lowercase v's here, while "V1.0.0" in Refusals is still refused.
    auto single = release(R"({"version": "vv1.2.0", "notes": "n", "pub_date": "2026-12-12T10:30:00Z",
                              "url": "https://dl.example/a.tar.gz", "signature": "SIG"})");
    ASSERT_TRUE(single) << single.error().message();
    EXPECT_EQ(single->version.to_string(), "1.2.0");
    EXPECT_EQ(single->notes, "n");
    EXPECT_EQ(single->pub_date->unix_seconds, 1797071400);
    // With no platforms map, the top-level url is the entry chosen for this target list.
    auto entry = choose_entry(*single, {"darwin-x86_64-app", "darwin-x86_64"});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->entry.url.href(), "https://dl.example/a.tar.gz");

    // name stands in for version, and a null notes or pub_date is accepted. When platforms is
    // present the top-level url is ignored, but a top-level signature is still type-checked, so
    // 7.5 refuses the whole manifest.
    auto by_name = release(R"({"name": "0.2.0", "notes": null, "pub_date": null, "platforms": {
        "darwin-x86_64": {"url": "https://dl.example/x.tar.gz", "signature": "X", "extra": 1},
        "darwin-aarch64": {"url": "https://dl.example/arm.tar.gz", "signature": "A"}},
        "url": "https://ignored.example/", "signature": 7.5e0})");
    ASSERT_FALSE(by_name);  // a top-level signature must still be a string
    by_name = release(R"({"name": "0.2.0", "notes": null, "pub_date": null, "platforms": {
        "darwin-x86_64": {"url": "https://dl.example/x.tar.gz", "signature": "X", "extra": 1},
        "darwin-aarch64": {"url": "https://dl.example/arm.tar.gz", "signature": "A"}},
        "url": "https://ignored.example/"})");
    ASSERT_TRUE(by_name) << by_name.error().message();
    EXPECT_EQ(by_name->version.to_string(), "0.2.0");
    EXPECT_FALSE(by_name->notes);
    // Names are tried in order. The "-app" name is absent, so the plain darwin-x86_64 entry is
    // chosen and its signature is "X".
    auto fallback = choose_entry(*by_name, {"darwin-x86_64-app", "darwin-x86_64"});
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->entry.signature, "X");
    // When no name matches, the message lists every name tried as a JSON array.
    auto missing = choose_entry(*by_name, {"linux-x86_64-app", "linux-x86_64"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` "
              "were found in the response `platforms` object");
}

TEST(ReleaseManifest, Refusals) {
    // An empty expected message only requires some non-empty message, because those version
    // refusals come from the version parser. version and name together count as a duplicate of
    // version. With only version given, the missing url is reported before the missing signature.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://a.example/", "signature": "S"})",
         "duplicate field `version`"},
        {R"({"url": "https://a.example/", "signature": "S"})", "missing field `version`"},
        {R"({"version": 1, "url": "https://a.example/", "signature": "S"})",
         "invalid type for `version`: expected a string, found a number"},
        {R"({"version": "1.0", "url": "https://a.example/", "signature": "S"})", ""},
        {R"({"version": "V1.0.0", "url": "https://a.example/", "signature": "S"})", ""},
        {R"({"version": " 1.0.0", "url": "https://a.example/", "signature": "S"})", ""},
        {R"({"version": "1.0.0", "signature": "S"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": null, "signature": "S"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "https://a.example/"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "not a url", "signature": "S"})",
         "invalid value for `url`: relative URL without a base"},
        {R"({"version": "1.0.0", "pub_date": "yesterday", "url": "https://a.example/", "signature": "S"})",
         "invalid value for `pub_date`: invalid year: expected 4 digits at offset 0"},
        {R"({"version": "1.0.0", "platforms": {"darwin-x86_64": {"url": "https://a.example/"}}})",
         "missing field `signature` in `darwin-x86_64`"},
        {R"({"version": "1.0.0", "platforms": {"darwin-x86_64": {"signature": "S"}}})",
         "missing field `url` in `darwin-x86_64`"},
        {R"({"version": "1.0.0", "platforms": [], "url": "https://a.example/", "signature": "S"})",
         "invalid type for `platforms`: expected an object, found an array"},
        {R"([1])", "invalid type for `release`: expected a JSON object, found an array"},
    };
    for (const auto& [text, message] : cases) {
        auto read = release(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind(), UpdateError::Kind::manifest);
        if (!message.empty()) {
            EXPECT_EQ(read.error().message(), message) << text;
        } else {
            EXPECT_FALSE(read.error().message().empty());
        }
    }
}

TEST(JsonReader, NestingHasALimitAndNoDepthCrashesIt) {
    // Builds depth '[' followed by depth ']'.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(tamsel::json::parse(nested(tamsel::json::max_depth)));
    // Exactly max_depth levels parse. One level more, and a million levels, both return the same
    // error instead of crashing the test process.
    for (std::size_t depth : {tamsel::json::max_depth + 1, std::size_t{1000000}}) {
        auto refused = tamsel::json::parse(nested(depth));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "JSON nested deeper than 512 levels");
    }
}

TEST(JsonReader, EveryRepeatedKeyIsRecorded) {
    // Repeated keys are recorded with the JSON Pointer of the object that holds them. "b~/"
    // escapes to "b~0~1" because ~ becomes ~0 and / becomes ~1. The inner k and j come first, in
    // reading order, and the root a comes after the inner object is done. A repeat is recorded
    // even when both values are equal, as for j.
    auto document = tamsel::json::parse(R"({"a": {"b~/": [{"k": 1, "k": 2, "j": 0, "j": 0}]}, "a": 3})");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->duplicates.size(), 3u);
    EXPECT_EQ(document->duplicates[0].object_pointer, "/a/b~0~1/0");
    EXPECT_EQ(document->duplicates[0].key, "k");
    EXPECT_EQ(document->duplicates[1].key, "j");
    EXPECT_EQ(document->duplicates[2].object_pointer, "");
    EXPECT_EQ(document->duplicates[2].key, "a");
    // The last value of a repeated key is the one kept.
    EXPECT_EQ(document->value["a"], 3);
    // Keeps the entries under the given prefix and rewrites their pointers relative to it, so
    // "/a/b~0~1/0" becomes "/0". Two remain, k and j, and the root a is dropped.
    const auto below = tamsel::json::duplicates_below(document->duplicates, "/a/b~0~1");
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below[0].object_pointer, "/0");
}

}  // namespace
