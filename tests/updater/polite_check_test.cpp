// What the check does for a publisher with many installs: staged rollouts,
// conditional requests, compressed manifests, and servers that ask to be
// left alone for a while.
#include <gtest/gtest.h>

#include <chrono>

#include "json/state_file.hpp"
#include "support/scripted_server.hpp"
#include "support/signing.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/check/check.hpp"
#include "updater/check/rollout.hpp"

namespace {

using namespace tamsel::updater;
using nlohmann::json;
using tamsel::fakes::ScriptedServer;
using tamsel::semver::Version;

const Target linux_target{"linux", "x86_64", "app"};

json manifest(const std::string& version, std::optional<json> rollout = std::nullopt) {
    json out = {{"version", version},
                {"platforms", {{"linux-x86_64-app", {{"url", "https://dl.example/a.tar.gz"}, {"signature", "S"}}}}}};
    if (rollout) out["rollout"] = *rollout;
    return out;
}

class PoliteCheck : public tamsel::fakes::WithTestCertificates {
protected:
    void SetUp() override {
        std::filesystem::create_directories(app);
        tamsel::fakes::write_file(app / std::string(application_directory_mark), "");
    }

    std::expected<std::optional<PendingUpdate>, UpdateError> check(const std::string& endpoint) {
        UpdaterSettings settings;
        settings.endpoints.push_back(*tamsel::url::Url::parse(endpoint));
        settings.pubkey = "KEY";
        auto made = make_checker(std::move(settings), *Version::parse("0.1.0"), app / "tamsel_desktop",
                                 {.data = dir / "data", .cache = dir / "cache"}, linux_target);
        EXPECT_TRUE(made);
        return check_for_update(*made);
    }

    json last_request(const ScriptedServer& server) { return server.requests().back()["headers"]; }

    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    std::filesystem::path app = dir / "app";
};

TEST_F(PoliteCheck, ARolloutOffersTheReleaseToItsShareOfInstalls) {
    ScriptedServer server(certificates);
    struct Case {
        json rollout;
        std::string outcome;  // "update", "none", or the start of the error
    };
    const Case cases[] = {
        {100, "update"},
        {0, "none"},
        {-1, "invalid value for `rollout`"},
        {101, "invalid value for `rollout`"},
        {"10", "invalid value for `rollout`"},
        {10.5, "invalid value for `rollout`"},
        {nullptr, "update"},  // null is absent, as for every other member
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rollout.dump());
        server.script(json{{"/m", {{"body", manifest("0.2.0", c.rollout).dump()}}}});
        auto result = check(server.url("/m"));
        if (c.outcome == "update") {
            EXPECT_TRUE(result && result->has_value());
        } else if (c.outcome == "none") {
            EXPECT_TRUE(result && !result->has_value());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), UpdateError::Kind::manifest);
            EXPECT_TRUE(result.error().message().starts_with(c.outcome)) << result.error().message();
        }
    }
    // The install's number was made once, for the owner alone, and is kept.
    const auto id_file = dir / "data" / "install-id";
    EXPECT_EQ(std::filesystem::status(id_file).permissions(), std::filesystem::perms(0600));
    const std::string first = tamsel::fakes::read_file(id_file);
    EXPECT_EQ(install_id(dir / "data").value(), std::stoull(first, nullptr, 16));

    // An install is in or out of a share by its number and the version.
    int in_share = 0, in_both = 0;
    for (std::uint64_t id = 0; id < 10000; ++id) {
        in_share += in_rollout(id, "0.2.0", 10);
        in_both += in_rollout(id, "0.2.0", 10) && in_rollout(id, "0.3.0", 10);
    }
    EXPECT_NEAR(in_share, 1000, 100);
    EXPECT_LT(in_both, 200);  // another release, another first share
}

TEST_F(PoliteCheck, AnAnswerThatOffersNothingIsAskedAgainConditionally) {
    ScriptedServer server(certificates);
    server.script(json{{"/m", {{"body", manifest("0.1.0").dump()}, {"etag", "\"v1\""}, {"gzip", true}}}});
    ASSERT_TRUE(check(server.url("/m")).value() == std::nullopt);
    EXPECT_FALSE(last_request(server).contains("If-None-Match"));
    EXPECT_NE(last_request(server)["Accept-Encoding"].get<std::string>().find("gzip"), std::string::npos);
    ASSERT_TRUE(check(server.url("/m")).value() == std::nullopt);  // a 304, without a body
    EXPECT_EQ(last_request(server)["If-None-Match"], "\"v1\"");

    // One that offers an update is asked whole next time, until it is in.
    server.script(json{{"/m", {{"body", manifest("0.2.0").dump()}, {"etag", "\"v2\""}}}});
    ASSERT_TRUE(check(server.url("/m")).value().has_value());
    ASSERT_TRUE(check(server.url("/m")).value().has_value());
    EXPECT_FALSE(last_request(server).contains("If-None-Match"));

    // Validators too long to send back are not kept; one beyond what the
    // HTTP client takes ends that check with its error.
    server.script(json{{"/m", {{"body", manifest("0.1.0").dump()}, {"etag", std::string(2000, 'e')}}}});
    ASSERT_TRUE(check(server.url("/m")).value() == std::nullopt);
    ASSERT_TRUE(check(server.url("/m")).value() == std::nullopt);
    EXPECT_FALSE(last_request(server).contains("If-None-Match"));
    server.script(json{{"/m", {{"body", manifest("0.1.0").dump()}, {"etag", std::string(100 << 10, 'e')}}}});
    auto huge = check(server.url("/m"));
    EXPECT_TRUE(!huge || *huge == std::nullopt);
    EXPECT_LT(std::filesystem::file_size(dir / "cache" / "update-check.json"), 4096u);
}

// A validator is the answer to one version's question: another version of
// the same user, offered what the first was not, must ask whole.
TEST_F(PoliteCheck, ValidatorsAreSentOnlyByTheVersionThatStoredThem) {
    ScriptedServer server(certificates);
    server.script(json{{"/m", {{"body", manifest("0.2.0").dump()}, {"etag", "\"r2\""}}}});
    auto at_version = [&](const std::string& running) {
        UpdaterSettings settings;
        settings.endpoints.push_back(*tamsel::url::Url::parse(server.url("/m")));
        settings.pubkey = "KEY";
        auto made = make_checker(std::move(settings), *Version::parse(running), app / "tamsel_desktop",
                                 {.data = dir / "data", .cache = dir / "cache"}, linux_target);
        return check_for_update(*made);
    };
    ASSERT_TRUE(at_version("0.2.0").value() == std::nullopt);  // up to date, validators kept
    auto older = at_version("0.1.0");
    ASSERT_TRUE(older && older->has_value()) << "the older copy is offered 0.2.0";
    EXPECT_FALSE(last_request(server).contains("If-None-Match"));
    ASSERT_TRUE(at_version("0.2.0").value() == std::nullopt);
    ASSERT_TRUE(at_version("0.2.0").value() == std::nullopt);  // its own validators again
    EXPECT_EQ(last_request(server)["If-None-Match"], "\"r2\"");
}

// What the state file says is checked as the server's answer was: a wait of
// at most 7 days, validators that are header text.
TEST_F(PoliteCheck, WhatTheStateFileSaysIsCheckedAgain) {
    ScriptedServer server(certificates);
    server.script(json{{"/m", {{"body", manifest("0.1.0").dump()}}}});
    const std::string endpoint = server.url("/m");
    const auto state_file = dir / "cache" / "update-check.json";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    tamsel::json::write_state_file(state_file, 1,
                                   {{endpoint, {{"not_before", 9999999999}, {"set_at", now - 8 * 24 * 3600}}}});
    const std::size_t asked = server.requests().size();
    (void)check(endpoint);
    EXPECT_EQ(server.requests().size(), asked + 1) << "a wait of 8 days ago is over";

    tamsel::json::write_state_file(
        state_file, 1, {{endpoint, {{"etag", "\"e1\"\r\nX-Injected: yes"}, {"for", "0.1.0 linux-x86_64-app"}}}});
    (void)check(endpoint);
    EXPECT_FALSE(last_request(server).contains("X-Injected"));
    EXPECT_FALSE(last_request(server).contains("If-None-Match"));
}

TEST_F(PoliteCheck, AServerThatAsksToBeLeftAloneIsLeftAlone) {
    ScriptedServer server(certificates);
    const std::string endpoint = server.url("/m");
    const auto state_file = dir / "cache" / "update-check.json";
    auto not_before = [&] {
        auto state = tamsel::json::read_state_file(state_file, 1);
        return state ? (*state)[endpoint].value("not_before", std::int64_t{0}) : 0;
    };
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct Case {
        std::string retry_after;
        std::int64_t wait;  // about
    };
    const Case cases[] = {{"120", 120}, {"315360000", 7 * 24 * 3600}, {"Wed, 21 Oct 2099 07:28:00 GMT", 7 * 24 * 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_after);
        std::filesystem::remove(state_file);
        server.script(json{{"/m", {{"status", 429}, {"headers", {{"Retry-After", c.retry_after}}}}}});
        const std::size_t asked = server.requests().size();
        EXPECT_FALSE(check(endpoint));  // as specified: no release found
        EXPECT_NEAR(static_cast<double>(not_before() - now), static_cast<double>(c.wait), 5.0);
        EXPECT_TRUE(check(endpoint).value() == std::nullopt);  // left alone
        EXPECT_EQ(server.requests().size(), asked + 1);
    }
    // A clock that ran back before the wait began ends it.
    auto state = *tamsel::json::read_state_file(state_file, 1);
    state[endpoint]["set_at"] = now + 3600;
    tamsel::json::write_state_file(state_file, 1, state);
    const std::size_t asked = server.requests().size();
    (void)check(endpoint);
    EXPECT_EQ(server.requests().size(), asked + 1);
}

}  // namespace
