// The update check against real local HTTPS servers with certificates made
// for the test; each endpoint answers as its scenario scripts it.
#include "updater/check/check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/memory_limit.hpp"
#include "support/scripted_server.hpp"
#include "support/signing.hpp"
#include "updater/install/app_directory.hpp"

namespace {

using namespace tamsel::updater;
using nlohmann::json;
using tamsel::fakes::Certificates;
using tamsel::fakes::ScriptedServer;
using tamsel::semver::Version;

// From these three values the scenarios expect the platform keys darwin-x86_64-app and
// darwin-x86_64, and the expansions darwin, x86_64 and app.
const Target darwin{"darwin", "x86_64", "app"};

// An installed application bundle, marked as one the updater may replace.
struct Bundle {
    // make_checker refuses a directory without the mark, so each fixture bundle carries it;
    // SettingUpNeedsEndpointsAndAMarkedApplication removes it to test the refusal.
    Bundle() {
        std::filesystem::create_directories(path / "Contents" / "MacOS");
        tamsel::fakes::write_file(path / std::string(application_directory_mark), "");
    }
    // dir must be declared before path and executable, which are built from it, because members
    // are initialized in declaration order.
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    std::filesystem::path path = dir / "Tamsel.app";
    std::filesystem::path executable = path / "Contents" / "MacOS" / "tamsel";
};

class Check : public tamsel::fakes::WithTestCertificates {
protected:
    // Every endpoint string must parse as a URL. Each call makes a new checker for version 0.1.0
    // on darwin, with the fixture's executable as the running program.
    UpdateChecker checker(std::vector<std::string> endpoints, bool accept_certs = false, bool accept_hosts = false) {
        UpdaterSettings settings;
        for (const auto& endpoint : endpoints) settings.endpoints.push_back(*tamsel::url::Url::parse(endpoint));
        // A fixed text: these tests check that it is copied into the record, and nothing here
        // verifies a signature with it.
        settings.pubkey = "KEY";
        settings.dangerous_accept_invalid_certs = accept_certs;
        settings.dangerous_accept_invalid_hostnames = accept_hosts;
        // The empty argument in fourth place is passed unchanged in every test of this file.
        auto made = make_checker(std::move(settings), *Version::parse("0.1.0"), bundle.executable, {}, darwin);
        EXPECT_TRUE(made);
        return *made;
    }

    // gtest makes a new fixture object for each test, so every test starts with a fresh, marked
    // bundle.
    Bundle bundle;
};

// A multi-platform manifest with fixed notes and pub_date, which
// RequestCarriesTheUpdaterHeadersAndBuildsTheRecord checks in the record.
json manifest(std::string version, json platforms) {
    return {{"version", version}, {"notes", "Notes"}, {"pub_date", "2026-12-12T10:30:00Z"}, {"platforms", platforms}};
}
// The signature is "SIG:" plus the URL, so a test can tell which platform entry was chosen.
json entry(std::string url) { return {{"url", url}, {"signature", "SIG:" + url}}; }
// The body always goes to the server as text: a JSON body is dumped and a string is passed as is.
// E.g. answer(204) gives {"status":204,"body":""}.
json answer(int status, const json& body = "") {
    return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

// Replaces "{A}", "{B}" and "{CLOSED}" by the base addresses of the two
// servers and of a port where nothing listens.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>>& bases) {
    // Works on dumped JSON text as well as on plain strings, because the bases are bare URLs with
    // no quotes or backslashes to escape.
    for (const auto& [name, base] : bases) {
        // Each search restarts from the beginning; it still ends, because no base contains its own
        // placeholder.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), base);
    }
    return text;
}

// A chain of `hops` redirects on one server, from /r0 to a manifest.
json redirects(int hops, const json& last) {
    // e.g. redirects(2, last) gives /r0 to {A}/r1, /r1 to {A}/r2, and /r2 answering with last: two
    // redirects, then the final answer.
    json script = json::object();
    for (int i = 0; i < hops; ++i) {
        script["/r" + std::to_string(i)] = {{"status", 302}, {"redirect", "{A}/r" + std::to_string(i + 1)}};
    }
    script["/r" + std::to_string(hops)] = last;
    return script;
}

// Each scenario gets a pair of servers, A and B; the outcome and the requests that reached B
// together show where the check stopped.
TEST_F(Check, EndpointScenarios) {
    const json update = manifest("0.2.0", {{"darwin-x86_64-app", entry("https://dl.example/app.tar.gz")},
                                           {"darwin-x86_64", entry("https://dl.example/plain.tar.gz")}});
    struct Scenario {
        std::string name;
        std::vector<std::string> endpoints;
        json script_a, script_b;
        // asked_of_b lists the paths B received. An empty list shows that the check stopped at A,
        // or never needed B.
        std::string expect;  // "none", "update:<download url>", or "error:<message start>"
        std::vector<std::string> asked_of_b;
    };
    // A 204, a body that fails or does not arrive, or an unparsable 200 ends the check at A; a 404
    // or 500 from A, or a manifest without a version, moves it on to B.
    const Scenario scenarios[] = {
        {"204 first", {"{A}/m", "{B}/m"}, {{"/m", answer(204)}}, {{"/m", answer(200, update)}}, "none", {}},
        {"transport failure, then 204: the error is forgotten",
         {"{CLOSED}/m", "{A}/m"},
         {{"/m", answer(204)}},
         json::object(),
         "none",
         {}},
        {"200 whose body never arrives stops the check",
         {"{A}/m", "{B}/m"},
         {{"/m", {{"body", update.dump()}, {"truncate_after", 0}}}},
         {{"/m", answer(200, update)}},
         "error:error sending request for url",
         {}},
        {"10 redirects are followed", {"{A}/r0"}, redirects(10, answer(200, update)), json::object(),
         "update:https://dl.example/app.tar.gz", {}},
        {"11 are not", {"{A}/r0"}, redirects(11, answer(200, update)), json::object(),
         "error:error sending request for url ({A}/r0): Maximum (10) redirects followed", {}},
        {"transport failure, then 404",
         {"{CLOSED}/m", "{A}/m"},
         {{"/m", answer(404)}},
         json::object(),
         "error:error sending request for url ({CLOSED}/m)",
         {}},
        {"404 and 500",
         {"{A}/m", "{B}/m"},
         {{"/m", answer(404)}},
         {{"/m", answer(500)}},
         "error:Could not fetch a valid release JSON from the remote",
         {"/m"}},
        {"200 that is not JSON stops the check",
         {"{A}/m", "{B}/m"},
         {{"/m", answer(200, "<html>")}},
         {{"/m", answer(200, update)}},
         "error:parse error at line 1, column 1: syntax error while parsing value",
         {}},
        {"200 whose body breaks off stops the check",
         {"{A}/m", "{B}/m"},
         {{"/m", {{"body", update.dump()}, {"truncate_after", 20}}}},
         {{"/m", answer(200, update)}},
         "error:error sending request for url",
         {}},
        {"invalid, then valid manifest",
         {"{A}/m", "{B}/m"},
         {{"/m", answer(200, json{{"notes", "x"}})}},
         {{"/m", answer(200, update)}},
         "update:https://dl.example/app.tar.gz",
         {"/m"}},
        {"single-platform form",
         {"{A}/m"},
         {{"/m",
           answer(200, json{{"version", "v0.1.1"}, {"url", "https://dl.example/one.tar.gz"}, {"signature", "S"}})}},
         json::object(),
         "update:https://dl.example/one.tar.gz",
         {}},
        {"fallback key",
         {"{A}/m"},
         {{"/m", answer(200, manifest("0.2.0", {{"darwin-x86_64", entry("https://dl.example/plain.tar.gz")}}))}},
         json::object(),
         "update:https://dl.example/plain.tar.gz",
         {}},
        {"no key of this platform",
         {"{A}/m"},
         {{"/m", answer(200, manifest("0.2.0", {{"darwin-aarch64", entry("https://dl.example/arm.tar.gz")}}))}},
         json::object(),
         "error:None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the "
         "response `platforms` object",
         {}},
        {"not newer, whatever the platforms",
         {"{A}/m"},
         {{"/m", answer(200, manifest("0.1.0", {{"windows-x86_64", entry("https://dl.example/w.zip")}}))}},
         json::object(),
         "none",
         {}},
        {"redirect to another server",
         {"{A}/m"},
         {{"/m", {{"status", 302}, {"redirect", "{B}/moved"}}}},
         {{"/moved", answer(200, update)}},
         "update:https://dl.example/app.tar.gz",
         {"/moved"}},
        {"template expansion",
         {"{A}/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}"},
         {{"/darwin/x86_64/0.1.0?b=app", answer(200, update)}},
         json::object(),
         "update:https://dl.example/app.tar.gz",
         {}},
    };
    // New servers for every scenario, so no script or recorded request carries over from one
    // scenario to the next.
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        ScriptedServer a(certificates), b(certificates);
        // Every base is an https address; {CLOSED} uses a port whose server was just stopped, so
        // connecting to it fails in transport.
        const std::vector<std::pair<std::string, std::string>> bases = {
            {"{A}", a.url("")},
            {"{B}", b.url("")},
            {"{CLOSED}", "https://127.0.0.1:" + std::to_string(tamsel::fakes::closed_port())}};
        // The script is expanded as text and parsed again, so placeholders are replaced in paths
        // used as keys and in redirect targets alike.
        a.script(json::parse(expand(s.script_a.dump(), bases)));
        b.script(json::parse(expand(s.script_b.dump(), bases)));
        std::vector<std::string> endpoints;
        for (const auto& endpoint : s.endpoints) endpoints.push_back(expand(endpoint, bases));

        // A new checker per scenario, built from the already expanded endpoints.
        auto result = check_for_update(checker(endpoints));
        const std::string expect = expand(s.expect, bases);
        // expect is expanded as well, so error messages that quote {A} or {CLOSED} addresses
        // compare against the real ports.
        if (expect == "none") {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_FALSE(result->has_value());
        } else if (expect.starts_with("update:")) {
            ASSERT_TRUE(result) << result.error().message();
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->download_url.href(), expect.substr(7));
            EXPECT_EQ((*result)->running_version, "0.1.0");
            EXPECT_EQ((*result)->bundle_path, bundle.path);
            // The program path is given relative to the bundle root: Contents/MacOS/tamsel inside
            // Tamsel.app.
            EXPECT_EQ((*result)->program, "Contents/MacOS/tamsel");
        } else {
            ASSERT_FALSE(result);
            // Only the start of the message is compared, after substr(6) drops "error:", so longer
            // transport details after it are allowed.
            EXPECT_TRUE(result.error().message().starts_with(expect.substr(6))) << result.error().message();
        }
        // Checked for every scenario, including those that expect an update or an error.
        EXPECT_EQ(b.paths(), s.asked_of_b);
    }
}

// With allowDowngrades, any other version is an update through the whole
// check, the platform entry chosen for it.
TEST_F(Check, DowngradesWhenAllowed) {
    ScriptedServer server(certificates);
    server.script(json{{"/m", answer(200, manifest("0.0.9", {{"darwin-x86_64-app", entry("https://dl.example/old")}}))}});
    // The same checker is used for both checks, so only allow_downgrades differs between the
    // refusal and the update.
    UpdateChecker allowing = checker({server.url("/m")});
    EXPECT_TRUE(check_for_update(allowing).value() == std::nullopt);
    allowing.settings.allow_downgrades = true;
    auto older = check_for_update(allowing);
    ASSERT_TRUE(older && older->has_value());
    EXPECT_EQ((*older)->version, "0.0.9");
    EXPECT_EQ((*older)->download_url.href(), "https://dl.example/old");
}

TEST_F(Check, RequestCarriesTheUpdaterHeadersAndBuildsTheRecord) {
    ScriptedServer server(certificates);
    // The script key includes the query string, so the server answers only if the template
    // expanded to exactly this path and query.
    server.script(
        json{{"/darwin/x86_64/0.1.0?b=app",
              answer(200, manifest("v0.3.0-beta+7", {{"darwin-x86_64-app", entry("https://dl.example/a")}}))}});
    auto result = check_for_update(checker({server.url("/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}")}));
    ASSERT_TRUE(result && result->has_value());
    const PendingUpdate& pending = **result;
    // The leading "v" of the manifest's version is gone in the record, while raw_json below still
    // holds it.
    EXPECT_EQ(pending.version, "0.3.0-beta+7");
    EXPECT_EQ(pending.signature, "SIG:https://dl.example/a");
    EXPECT_EQ(pending.notes, "Notes");
    // The manifest's pub_date, as fixed in manifest(), converted to Unix seconds.
    EXPECT_EQ(pending.date->unix_seconds, 1797071400);
    EXPECT_EQ(pending.raw_json["version"], "v0.3.0-beta+7");
    EXPECT_EQ(pending.pubkey, "KEY");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/darwin/x86_64/0.1.0?b=app");
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    // Only the prefix is fixed; whatever follows the slash is not checked.
    EXPECT_TRUE(requests[0]["headers"]["User-Agent"].get<std::string>().starts_with("tamsel-updater/"));
}

TEST_F(Check, VersionIsPercentEncodedInTheAddress) {
    // The placeholder's braces are percent-encoded in the path and still expanded. The "+" of the
    // build metadata becomes %2B in both the path and the query.
    EXPECT_EQ(expand_endpoint("https://u.example/%7B%7Bcurrent_version%7D%7D?v={{current_version}}",
                              *Version::parse("1.0.0+build"), darwin),
              "https://u.example/1.0.0%2Bbuild?v=1.0.0%2Bbuild");
}

TEST_F(Check, CertificateChecksCanOnlyBeRelaxedOnPurpose) {
    // "untrusted" and "other" are base names of certificates made for the suite; the second server
    // is checked for a name mismatch below.
    ScriptedServer untrusted(certificates, "untrusted"), other_host(certificates, "other");
    const json ok = {{"/m", answer(200, manifest("0.2.0", {{"darwin-x86_64-app", entry("https://dl.example/a")}}))}};
    untrusted.script(ok);
    other_host.script(ok);

    auto refused = check_for_update(checker({untrusted.url("/m")}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), UpdateError::Kind::transport);
    // Each flag lets through only its own case: accept_certs for the untrusted certificate,
    // accept_hosts below for the wrong host name.
    EXPECT_TRUE(check_for_update(checker({untrusted.url("/m")}, true, false)));

    auto wrong_name = check_for_update(checker({other_host.url("/m")}));
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind(), UpdateError::Kind::transport);
    EXPECT_TRUE(check_for_update(checker({other_host.url("/m")}, false, true)));
}

TEST_F(Check, SettingUpNeedsEndpointsAndAMarkedApplication) {
    // A default UpdaterSettings has no endpoints, which is checked before anything else, so the
    // path passed here is never looked at.
    auto no_endpoints =
        make_checker(UpdaterSettings{}, *Version::parse("0.1.0"), std::filesystem::path("/a/b"), {}, darwin);
    ASSERT_FALSE(no_endpoints);
    EXPECT_EQ(no_endpoints.error().message(), "Updater does not have any endpoints set.");
    UpdaterSettings settings;
    settings.endpoints.push_back(*tamsel::url::Url::parse("https://u.example/"));
    // The executable is passed as an expected holding an error, and make_checker reports it with
    // the io kind.
    auto no_executable = make_checker(settings, *Version::parse("0.1.0"),
                                      std::unexpected(UpdateError::io("/x/tamsel: not found")), {}, darwin);
    ASSERT_FALSE(no_executable);
    EXPECT_EQ(no_executable.error().kind(), UpdateError::Kind::io);
    // A copy the updater would never replace asks nothing of the endpoint.
    std::filesystem::remove(bundle.path / std::string(application_directory_mark));
    // The bundle is the marked fixture's one, with its mark removed just above.
    auto unmarked = make_checker(settings, *Version::parse("0.1.0"), bundle.executable, {}, darwin);
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error().kind(), UpdateError::Kind::not_an_app_directory);
}

// Servers that answer with what could take the program's memory or its
// https: each ends the check with an error, in a process under a memory limit.
TEST_F(Check, HostileServers) {
    // plain serves over http and is only the target of the redirect case.
    ScriptedServer server(certificates), plain;
    tamsel::platform::TemporaryDirectory bodies = tamsel::fakes::scratch_directory();
    // 400,000 opening and 400,000 closing brackets: a nesting depth far past the 512-level limit
    // named in the expected message.
    tamsel::fakes::write_file(bodies / "deep.json", std::string(400000, '[') + std::string(400000, ']'));
    std::string repeated = R"({"version": "0.2.0", "url": "https://dl.example/a", "signature": "S")";
    // 150,000 more copies of the key "a" after the three fields a single-platform manifest needs,
    // so the first copy after "a":1 is a duplicate.
    for (int i = 0; i < 150000; ++i) repeated += R"(,"a":1)";
    tamsel::fakes::write_file(bodies / "repeated.json", repeated + "}");
    plain.script(json{{"/m", answer(200, manifest("0.2.0", {{"darwin-x86_64-app", entry("https://dl.example/a")}}))}});
    struct Case {
        std::string name;
        json answer;
        UpdateError::Kind kind;
        std::string message;
    };
    // Every case must end in an error of its kind, with the expected text somewhere in the
    // message.
    const Case cases[] = {
        {"nested a million levels",
         {{"body_file", (bodies / "deep.json").string()}},
         UpdateError::Kind::transport,
         "JSON nested deeper than 512 levels"},
        {"a body without end",
         {{"endless", true}},
         UpdateError::Kind::too_large,
         "the release manifest is larger than its limit of 1 MiB"},
        {"a length beyond the limit",
         {{"body", "{}"}, {"announce", 2 << 20}},
         UpdateError::Kind::too_large,
         "the release manifest is larger than its limit of 1 MiB"},
        {"150,000 repeated keys",
         {{"body_file", (bodies / "repeated.json").string()}},
         UpdateError::Kind::manifest,
         "duplicate field `a`"},
        {"a redirect to plain http",
         {{"status", 302}, {"redirect", plain.url("/m")}},
         UpdateError::Kind::transport,
         "redirected to an address without https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server for every case: only its script changes from case to case.
        server.script(json{{"/m", c.answer}});
        // 256 << 20 is 256 MiB above what the test process already uses; the child inherits the
        // process's memory, including the bodies built above.
        tamsel::fakes::expect_within_memory_limit(256 << 20, [&] {
            auto result = check_for_update(checker({server.url("/m")}));
            EXPECT_FALSE(result);
            // error() is read only after a failure, since a result that succeeded holds no error.
            if (!result) {
                EXPECT_EQ(result.error().kind(), c.kind) << result.error().describe();
                EXPECT_NE(result.error().message().find(c.message), std::string::npos) << result.error().describe();
            }
        });
    }
    // The redirect to plain http was refused before it was followed, so plain never saw a request.
    EXPECT_TRUE(plain.paths().empty());
}

}  // namespace
