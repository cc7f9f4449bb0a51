// Runs the Web Platform Tests URL data. Every input is copied into a buffer of
// its exact size, so AddressSanitizer sees any read past its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "url/url.hpp"

namespace {

using tamsel::url::Url;

// The data lives in the repository beside this file; a missing file fails.
std::filesystem::path data_dir() { return TAMSEL_URL_TEST_DATA_DIR; }

std::optional<nlohmann::json> load(const char* name) {
    std::ifstream file(data_dir() / name, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << name << " not found in " << data_dir();
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

struct ExactBuffer {
    explicit ExactBuffer(const std::string& s) : data(new char[s.size()]), size(s.size()) {
        std::copy(s.begin(), s.end(), data.get());
    }
    std::string_view view() const { return {data.get(), size}; }
    std::unique_ptr<char[]> data;
    std::size_t size;
};

// ICU 72 carries the UTS #46 data of Unicode 15.0; the test data follows
// Unicode 16, where these code points changed status.
const std::set<std::string> known_idna_differences = {
    "\u04C0.com",         // U+04C0 disallowed before, mapped to U+04CF since
    "\U0002F868.com",     // U+2F868 disallowed before, mapped to U+36FC since
    "\u2183.com",         // U+2183 disallowed before, mapped to U+2184 since
    "look\u180Eout.net",  // U+180E disallowed before, ignored since
    "look\u206Bout.net",  // U+206B disallowed before, ignored since
};

TEST(UrlConformance, UrlTestData) {
    auto data = load("urltestdata.json");
    if (!data) return;
    int checked = 0;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;
        const std::string input = test["input"];
        if (known_idna_differences.contains(input)) continue;
        ExactBuffer input_buffer(input);
        auto result = [&] {
            if (test["base"].is_null()) return Url::parse(input_buffer.view());
            ExactBuffer base_buffer(test["base"].get<std::string>());
            return Url::parse(input_buffer.view(), base_buffer.view());
        }();
        ++checked;
        SCOPED_TRACE("input: " + test["input"].dump() + " base: " + test["base"].dump());
        if (test.value("failure", false)) {
            EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
            continue;
        }
        if (!result) {
            ADD_FAILURE() << "failed: " << tamsel::url::message(result.error());
            continue;
        }
        auto expected = [&](const char* member) { return test[member].get<std::string>(); };
        EXPECT_EQ(result->href(), expected("href"));
        EXPECT_EQ(result->protocol(), expected("protocol"));
        EXPECT_EQ(result->username(), expected("username"));
        EXPECT_EQ(result->password(), expected("password"));
        EXPECT_EQ(result->host(), expected("host"));
        EXPECT_EQ(result->hostname(), expected("hostname"));
        EXPECT_EQ(result->port(), expected("port"));
        EXPECT_EQ(result->pathname(), expected("pathname"));
        EXPECT_EQ(result->search(), expected("search"));
        EXPECT_EQ(result->hash(), expected("hash"));
        if (test.contains("origin")) {
            EXPECT_EQ(result->origin(), expected("origin"));
        }
    }
    EXPECT_GT(checked, 800);
}

TEST(UrlConformance, DomainToAscii) {
    auto data = load("toascii.json");
    if (!data) return;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;
        const std::string input = test["input"];
        if (known_idna_differences.contains(input)) continue;
        SCOPED_TRACE("input: " + test["input"].dump());
        ExactBuffer buffer("https://" + input + "/x");
        auto result = Url::parse(buffer.view());
        if (test["output"].is_null()) {
            EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
            continue;
        }
        const std::string output = test["output"];
        if (!result) {
            ADD_FAILURE() << "failed: " << tamsel::url::message(result.error());
            continue;
        }
        EXPECT_EQ(result->hostname(), output);
        EXPECT_EQ(result->pathname(), "/x");
        EXPECT_EQ(result->href(), "https://" + output + "/x");
    }
}

}  // namespace
