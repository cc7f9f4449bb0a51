// The release tool and the installer read archives by one rule, and the tool
// writes its files so that no one else can read a secret in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "release/check_command.hpp"
#include "release/pack.hpp"
#include "release/sign.hpp"
#include "support/crafted_archive.hpp"
#include "support/scripted_server.hpp"
#include "support/fake_program.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "updater/install/unpack.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel::fakes::crafted;
using tamsel::fakes::Entry;

TEST(EntryPaths, TheInstallerAndTheReleaseToolAgree) {
    // Holds the entries every case shares. Each case adds one more entry at the path it tests.
    const std::vector<Entry> complete = {
        {"T", 'd'}, {"T/tamsel_desktop", 'x', tamsel::fakes::fake_program("0.2.0")}, {"T/tamsel-app-dir", 'f', "mark"}};
    struct Case {
        std::string path;
        bool accepted;
    };
    // Accepted: a leading "./", doubled slashes and "." segments, all naming a path under T.
    // Refused: absolute paths, any ".." that climbs out of T, and a second top-level directory U.
    const Case cases[] = {
        {"T/lib/data", true}, {"./T/lib/data", true},      {"T//lib/./data", true},  {"/T/lib/data", false},
        {"T/../data", false}, {"T/lib/../../data", false}, {"../T/lib/data", false}, {"U/data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Entry> entries = complete;
        entries.push_back({c.path, 'f', "data"});
        tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
        const auto archive = crafted(entries);
        tamsel::fakes::write_file(dir / "release.tar.gz", std::string(archive.begin(), archive.end()));
        fs::create_directory(dir / "unpacked");
        // The installer reads the archive from memory, and the release tool reads the same bytes
        // from the written file.
        auto unpacked = tamsel::updater::unpack_archive(archive, dir / "unpacked");
        auto signable = tamsel::release::archive_version(dir / "release.tar.gz");
        EXPECT_EQ(unpacked.has_value(), c.accepted) << (unpacked ? "" : unpacked.error().message());
        // Both readers must give the same verdict in every case.
        EXPECT_EQ(signable.has_value(), c.accepted) << (signable ? "" : signable.error());
        if (signable) {
            // The version comes from the fake program packed in the archive.
            EXPECT_EQ(*signable, "0.2.0");
        }
    }
}

// What the tool packs keeps its links as links, and refuses one that leads
// outside the application directory: packed as root, it would carry the
// file it names.
TEST(Pack, LinksStayLinksAndNoneLeadsOutside) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    const fs::path app = dir / "Tamsel";
    fs::create_directories(app / "share");
    tamsel::fakes::write_file(app / "tamsel-app-dir", "");
    tamsel::fakes::write_file(app / "tamsel_desktop", tamsel::fakes::fake_program("0.2.0"));
    fs::permissions(app / "tamsel_desktop", fs::perms(0755));
    // Two links that stay inside the application directory: one to a sibling file, one climbing
    // out of share back into the app.
    fs::create_symlink("tamsel_desktop", app / "tamsel");
    fs::create_symlink("../tamsel-app-dir", app / "share" / "mark");
    ASSERT_TRUE(tamsel::release::pack(app, dir / "ok.tar.gz", "Tamsel", 0));
    // An absolute target, one that climbs out of the app, and "../..", which from share resolves
    // to the directory holding the app.
    for (const char* outside : {"/etc/shadow", "../../outside", "../.."}) {
        SCOPED_TRACE(outside);
        // Removes the previous case's link so create_symlink does not fail on an existing path.
        fs::remove(app / "share" / "secret.txt");
        fs::create_symlink(outside, app / "share" / "secret.txt");
        auto refused = tamsel::release::pack(app, dir / "refused.tar.gz", "Tamsel", 0);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("outside"), std::string::npos) << refused.error();
        // A refused pack must leave no output file behind.
        EXPECT_FALSE(fs::exists(dir / "refused.tar.gz"));
    }
}

// Every manifest shape the program reads, the tool's check reads the same:
// the same update, the same "no update", the same refusal.
class CheckCommand : public tamsel::fakes::WithTestCertificates {};

TEST_F(CheckCommand, ReadsEveryManifestShapeAsTheProgramDoes) {
    using nlohmann::json;
    using namespace tamsel::updater;
    tamsel::fakes::ScriptedServer server(certificates);
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    fs::create_directories(dir / "app");
    tamsel::fakes::write_file(dir / "app" / "tamsel-app-dir", "");
    const json entry = {{"url", server.url("/a.tar.gz")}, {"signature", "S"}};
    // Six shapes: the flat url/signature form, the platforms form with a numeric rollout, a
    // rollout of the wrong type, a two-part version with non-text notes, the running version
    // again, and a manifest with no entry for this platform.
    const json shapes[] = {
        {{"version", "0.2.0"}, {"rollout", nullptr}, {"url", server.url("/a.tar.gz")}, {"signature", "S"}},
        {{"version", "0.2.0"}, {"rollout", 50}, {"platforms", {{"linux-x86_64-app", entry}}}},
        {{"version", "0.2.0"}, {"rollout", "half"}, {"platforms", {{"linux-x86_64-app", entry}}}},
        {{"version", "1.0"}, {"notes", 5}, {"platforms", {{"linux-x86_64-app", entry}}}},
        {{"version", "0.1.0"}, {"platforms", {{"linux-x86_64-app", entry}}}},
        {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", entry}}}},
    };
    for (const json& shape : shapes) {
        SCOPED_TRACE(shape.dump());
        // Scripts the server to answer requests for /m with this body.
        server.script(json{{"/m", {{"body", shape.dump()}}}});
        UpdaterSettings settings;
        settings.endpoints.push_back(*tamsel::url::Url::parse(server.url("/m")));
        settings.pubkey = "KEY";
        const Target target{"linux", "x86_64", "app"};
        auto checker = make_checker(settings, *tamsel::semver::Version::parse("0.1.0"), dir / "app" / "tamsel_desktop",
                                    {}, target);
        ASSERT_TRUE(checker);
        auto program = check_for_update(*checker);
        // Renders the program's outcome (an error, an offered update, or none) as the text the
        // check's manifest line must contain.
        const std::string program_says = !program   ? "FAILED: " + program.error().describe()
                                         : *program ? "version 0.2.0, archive " + (*program)->download_url.href()
                                                    : "FAILED: no update offered to version 0.1.0";
        std::ostringstream out;
        // check_release is expected to return false for each shape here; what is compared is the
        // manifest line it writes.
        EXPECT_FALSE(tamsel::release::check_release(settings, checker->running_version, target, out));
        std::istringstream lines(out.str());
        std::string line;
        // Skips output lines until the first one starting with "manifest".
        while (std::getline(lines, line) && !line.starts_with("manifest")) {
        }
        EXPECT_TRUE(line.find(program_says) != std::string::npos) << line << "\nthe program: " << program_says;
    }
}

// A file put where the key is first written, by another user where the test
// may make one, is refused, never written into; so is a link there.
TEST(OutputFile, ASecretGoesOnlyIntoAFileOfItsOwn) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    const fs::path key = dir / "release.key", partial = dir / "release.key.partial";
    // Plants the .partial file that replace_file writes first, and makes it writable by anyone.
    tamsel::fakes::write_file(partial, "");
    ::chmod(partial.c_str(), 0666);
    // Only root can give the file to another uid, so the ownership part runs only then.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(partial.c_str(), 65534, 65534), 0);
    }
    // Opens the planted file beforehand, so that anything written into it would show up through
    // this descriptor.
    const int watcher = ::open(partial.c_str(), O_RDONLY);
    ASSERT_GE(watcher, 0);
    auto refused = tamsel::platform::replace_file(key, "SECRET", 0600);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("exists already"), std::string::npos) << refused.error();
    char seen[16] = {};
    // A read of 0 bytes shows the secret never went into the planted file.
    EXPECT_EQ(::read(watcher, seen, sizeof seen), 0);
    ::close(watcher);
    EXPECT_FALSE(fs::exists(key));

    fs::remove(partial);
    tamsel::fakes::write_file(dir / "elsewhere", "untouched");
    // A link in the .partial place must not be followed: the file it points to stays unchanged.
    fs::create_symlink(dir / "elsewhere", partial);
    EXPECT_FALSE(tamsel::platform::replace_file(key, "SECRET", 0600));
    EXPECT_EQ(tamsel::fakes::read_file(dir / "elsewhere"), "untouched");

    fs::remove(partial);
    // With umask 0, the 0600 checked below must come from the mode passed to replace_file, not
    // from the process umask.
    const mode_t saved = ::umask(0);
    ASSERT_TRUE(tamsel::platform::replace_file(key, "SECRET", 0600));
    ::umask(saved);
    EXPECT_EQ(tamsel::fakes::read_file(key), "SECRET");
    EXPECT_EQ(fs::status(key).permissions(), fs::perms(0600));
    // symlink_status also counts a dangling link, so no .partial of any kind may remain after a
    // successful write.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
}

}  // namespace
