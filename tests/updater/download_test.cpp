// Downloading archives from real local servers: callbacks, statuses, broken
// bodies, and verification after the body is complete.
#include "updater/fetch/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "support/memory_limit.hpp"
#include "support/pending_update.hpp"
#include "support/scripted_server.hpp"
#include "support/signing.hpp"

namespace {

using namespace tamsel::updater;
using nlohmann::json;
using tamsel::fakes::Certificates;
using tamsel::fakes::ScriptedServer;
using tamsel::fakes::SigningKey;

class Download : public tamsel::fakes::WithTestCertificates {
protected:
    void SetUp() override {
        if (!tamsel::fakes::minisign_available()) GTEST_SKIP() << "the minisign tool is not installed";
        key.emplace();
        std::mt19937 random(7);
        archive.resize(300 * 1024);
        for (auto& byte : archive) byte = static_cast<char>(random());
        tamsel::fakes::write_file(dir / "archive.tar.gz", archive);
        signature = encode_base64(key->sign(dir / "archive.tar.gz", "version:0.2.0"));
    }

    PendingUpdate update(const std::string& url) const {
        PendingUpdate pending = tamsel::fakes::pending_update(url);
        pending.signature = signature;
        pending.pubkey = key->public_key();
        return pending;
    }

    struct Outcome {
        std::expected<std::vector<unsigned char>, UpdateError> result;
        std::size_t received = 0;
        std::vector<std::optional<std::uint64_t>> totals;
        int completions = 0;
    };

    Outcome fetch(const PendingUpdate& pending) const {
        Outcome outcome{std::unexpected(UpdateError::io("not run")), 0, {}, 0};
        outcome.result = download_archive(
            pending,
            [&](std::size_t piece, std::optional<std::uint64_t> total) {
                EXPECT_EQ(outcome.completions, 0);
                outcome.received += piece;
                outcome.totals.push_back(total);
            },
            [&] { ++outcome.completions; });
        return outcome;
    }

    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    std::optional<SigningKey> key;
    std::string archive;
    std::string signature;
};

TEST_F(Download, VerifiedArchiveComesBackWhole) {
    ScriptedServer server(certificates);
    server.script(json{{"/a.tar.gz", {{"body_file", (dir / "archive.tar.gz").string()}}}});
    Outcome outcome = fetch(update(server.url("/a.tar.gz")));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(std::string(outcome.result->begin(), outcome.result->end()), archive);
    EXPECT_EQ(outcome.received, archive.size());
    EXPECT_GT(outcome.totals.size(), 1u);  // it arrived in pieces
    for (const auto& total : outcome.totals) EXPECT_EQ(total, archive.size());
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(server.requests().at(0)["headers"]["Accept"], "application/octet-stream");
}

TEST_F(Download, AnswersThatFail) {
    struct Case {
        std::string name;
        json answer;
        std::string error;
        int completions;
    };
    const std::string file = (dir / "archive.tar.gz").string();
    const Case cases[] = {
        {"404", {{"status", 404}, {"body", "missing"}}, "`Download request failed with status: 404 Not Found`", 0},
        {"503", {{"status", 503}}, "`Download request failed with status: 503 Service Unavailable`", 0},
        {"204", {{"status", 204}}, "The signature verification failed", 1},
        {"body breaks off", {{"body_file", file}, {"truncate_after", 100000}}, "error sending request for url", 0},
        {"other bytes", {{"body", "not the signed archive"}}, "The signature verification failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(certificates);
        server.script(json{{"/a.tar.gz", c.answer}});
        Outcome outcome = fetch(update(server.url("/a.tar.gz")));
        ASSERT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.result.error().message().starts_with(c.error)) << outcome.result.error().message();
        EXPECT_EQ(outcome.completions, c.completions);
    }
}

// No archive body can take the program's memory: a length beyond the limit
// is refused before the body is read, and a body without end ends in an
// error (out of memory under the child's limit, or the size limit without one).
TEST_F(Download, ArchivesBeyondTheLimit) {
    ScriptedServer server(certificates);
    server.script(json{{"/announced", {{"body", "small"}, {"announce", std::uint64_t{2} << 30}}},
                       {"/endless", {{"endless", true}}}});
    tamsel::fakes::expect_within_memory_limit(256 << 20, [&] {
        Outcome announced = fetch(update(server.url("/announced")));
        ASSERT_FALSE(announced.result);
        EXPECT_EQ(announced.result.error().kind(), UpdateError::Kind::too_large);
        EXPECT_EQ(announced.received, 0u);

        Outcome endless = fetch(update(server.url("/endless")));
        ASSERT_FALSE(endless.result);
        const UpdateError& error = endless.result.error();
        EXPECT_TRUE(error.kind() == UpdateError::Kind::too_large ||
                    error.message().find("out of memory") != std::string::npos)
            << error.describe();
        EXPECT_EQ(endless.completions, 0);
    });
}

TEST_F(Download, UnknownLengthStillCompletesAndPlainHttpIsFetched) {
    const std::string file = (dir / "archive.tar.gz").string();
    ScriptedServer server;  // plain HTTP: fetched, with only a warning that no sink shows
    server.script(json{
        {"/none", {{"body_file", file}, {"content_length", false}}},
        {"/malformed", {{"body_file", file}, {"content_length", false}, {"headers", {{"Content-Length", "12x"}}}}}});
    Outcome without = fetch(update(server.url("/none")));
    ASSERT_TRUE(without.result) << without.result.error().message();
    for (const auto& total : without.totals) EXPECT_FALSE(total);

    // libcurl frames the body by the digits it can read; the download still
    // completes, and verification then judges what arrived.
    Outcome malformed = fetch(update(server.url("/malformed")));
    EXPECT_EQ(malformed.completions, 1);
    ASSERT_FALSE(malformed.totals.empty());
    for (const auto& total : malformed.totals) EXPECT_FALSE(total);
}

// An archive address without https is fetched with a warning, and without
// one when insecure transport is allowed. A fresh process for each reads
// TAMSEL_LOG, as the program does when it starts.
TEST_F(Download, APlainHttpAddressIsWarnedOfUnlessAllowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("TAMSEL_LOG", "warn", 1);
    const std::string warning =
        R"(tamsel warn: the update download URL http://127\.0\.0\.1:[0-9]+/a\.tar\.gz does not use the `https` protocol)";
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        const testing::Matcher<const std::string&> warned = testing::ContainsRegex(warning);
        const testing::Matcher<const std::string&> said = allowed ? testing::Not(warned) : warned;
        // The server goes before the child exits, or it would hold the child's output open.
        auto downloaded = [&] {
            ScriptedServer server;
            server.script(json{{"/a.tar.gz", {{"body_file", (dir / "archive.tar.gz").string()}}}});
            PendingUpdate pending = update(server.url("/a.tar.gz"));
            pending.dangerous_insecure_transport_protocol = allowed;
            return download_archive(pending, {}, {}).has_value();
        };
        EXPECT_EXIT(std::exit(downloaded() ? 0 : 1), testing::ExitedWithCode(0), said);
    }
}

// An https archive may not be taken over plain http through a redirect, as
// its manifest may not; insecure transport allowed, it may.
TEST_F(Download, RedirectsFromHttpsStayHttps) {
    ScriptedServer secure(certificates), plain;
    plain.script(json{{"/a.tar.gz", {{"body_file", (dir / "archive.tar.gz").string()}}}});
    secure.script(json{{"/a.tar.gz", {{"status", 302}, {"redirect", plain.url("/a.tar.gz")}}}});
    Outcome refused = fetch(update(secure.url("/a.tar.gz")));
    ASSERT_FALSE(refused.result);
    EXPECT_NE(refused.result.error().message().find("redirected to an address without https, which is refused"),
              std::string::npos)
        << refused.result.error().message();
    EXPECT_EQ(plain.paths().size(), 0u);

    PendingUpdate insecure = update(secure.url("/a.tar.gz"));
    insecure.dangerous_insecure_transport_protocol = true;
    Outcome allowed = fetch(insecure);
    EXPECT_TRUE(allowed.result) << allowed.result.error().message();
}

// A body that stops arriving ends the transfer once its stall limit passes;
// the program's limit is minutes, this test's a second.
TEST_F(Download, AStalledBodyEnds) {
    ScriptedServer server(certificates);
    server.script(json{{"/a.tar.gz", {{"body_file", (dir / "archive.tar.gz").string()}, {"stall_after", 0}}}});
    PendingUpdate pending = update(server.url("/a.tar.gz"));
    pending.http.stall_limit = std::chrono::seconds(1);
    Outcome stalled = fetch(pending);
    ASSERT_FALSE(stalled.result);
    EXPECT_EQ(stalled.result.error().kind(), UpdateError::Kind::transport) << stalled.result.error().message();
    EXPECT_EQ(stalled.completions, 0);
}

TEST(ContentLength, WholeValueMustBeAnUnsigned64BitNumber) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"123", 123},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"12x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

}  // namespace
