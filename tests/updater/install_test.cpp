// Installation over an application directory: the normal exchange, hostile
// archives, faults produced through the operations' seams, a full disk, and
// the process killed at random points.
#include "updater/install/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/files.hpp"
#include "support/crafted_archive.hpp"
#include "support/fake_program.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "updater/install/bundle.hpp"
#include "updater/install/unpack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel::updater;
using tamsel::fakes::crafted;
using tamsel::fakes::Entry;
using tamsel::fakes::fake_program;
using tamsel::fakes::read_file;
using tamsel::fakes::write_file;

using tamsel::fakes::Archive;

// Everything below a directory: relative path -> "file:<content>:<mode>",
// "link:<target>" or "dir".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The map is ordered by relative path, so comparing two snapshots compares whole trees
    // whatever order the directory iterator used.
    std::map<std::string, std::string> out;
    // A missing root gives an empty map instead of an iterator exception. symlink_status counts a
    // root that is itself a link as present.
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // Entries are judged by symlink_status, so links are recorded as links and never followed.
        // The iterator does not descend into directory links by default, so lib-link shows up only
        // as a "link:" entry.
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            out[name] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            out[name] = "dir";
        } else {
            // Only the nine permission bits are kept, written in decimal: a 0755 file is recorded
            // as ":493" and a 0750 file as ":488".
            auto mode = static_cast<unsigned>(status.permissions()) & 0777;
            out[name] = "file:" + read_file(it->path()) + ":" + std::to_string(mode);
        }
    }
    return out;
}

// Looks at one level only, and keeps just the names that start with either work-directory prefix.
// Any other entry in the directory is ignored.
std::vector<std::string> leftovers(const fs::path& directory) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("tamsel_current_app") || name.starts_with("tamsel_updated_app")) out.push_back(name);
    }
    return out;
}

Archive load(const fs::path& file) {
    std::string bytes = read_file(file);
    return {bytes.begin(), bytes.end()};
}

// An application directory whose "share" directory is read-only, as some
// packagers leave theirs: nothing may remain behind because of it.
void make_app(const fs::path& app, const std::string& version) {
    fs::create_directories(app / "lib");
    // Without this mark file the directory is refused as an application directory, as the
    // OnlyAMarkedApplicationDirectoryIsReplaced test shows.
    write_file(app / std::string(application_directory_mark), "mark");
    write_file(app / "tamsel_desktop", tamsel::fakes::fake_program(version));
    fs::permissions(app / "tamsel_desktop", fs::perms(0755));
    write_file(app / "lib" / "data.txt", "data of " + version);
    write_file(app / "VERSION", version);
    fs::create_directories(app / "share");
    write_file(app / "share" / "notes.txt", "notes of " + version);
    // Made read-only last, after notes.txt is written, because nothing could be created inside a
    // 0555 directory afterwards.
    fs::permissions(app / "share", fs::perms(0555));
}

// Removes what a test made, read-only directories included.
void remove_app(const fs::path& app) { ASSERT_FALSE(tamsel::platform::remove_tree(app)); }

// Packs `staging/top` with the real tar.
Archive tar_gz(const fs::path& staging, const std::string& top) {
    const fs::path out = staging / "release.tar.gz";
    // With -C staging and a relative top, the archive's entries start with top rather than an
    // absolute path. EXPECT is used because a fatal assertion cannot return an Archive.
    EXPECT_EQ(tamsel::platform::run_and_wait({"/bin/tar", "-C", staging.string(), "-czf", out.string(), top}), 0);
    return load(out);
}

// The system's operations, each of which a test may replace.
struct TestOps : InstallOps {
    // The given root is what temp_directory reports. home stays empty unless a test sets it, so
    // the home-directory fallback exists only when asked for.
    explicit TestOps(fs::path temp_root) : temp(std::move(temp_root)) {}

    // Every call is counted. before_exchange receives the unpacked directory before the swap, so a
    // test can act between unpacking and exchanging. A set exchange_error replaces the real call
    // entirely.
    std::error_code exchange(const fs::path& from, const fs::path& to) override {
        ++exchanges;
        if (before_exchange) before_exchange(from);
        return exchange_error ? *exchange_error : InstallOps::exchange(from, to);
    }
    std::error_code rename(const fs::path& from, const fs::path& to) override {
        ++renames;
        // Calls are counted from 1, so rename_errors[2] fails only the second rename. Earlier and
        // later calls reach the real rename.
        if (auto it = rename_errors.find(renames); it != rename_errors.end()) return it->second;
        return InstallOps::rename(from, to);
    }
    std::expected<void, std::string> privileged_replace(const fs::path& new_app, const fs::path& app,
                                                        const fs::path& backup) override {
        ++privileged;
        // The real replacement wins over a scripted one. With neither, the call fails as if no
        // administrator could be asked.
        if (use_real_privileged_replace) return InstallOps::privileged_replace(new_app, app, backup);
        if (privileged_action) return privileged_action(new_app, app, backup);
        return std::unexpected(std::string("no administrator here"));
    }
    // Records the last touched path, then still performs the real touch so file times change as in
    // the program.
    void touch(const fs::path& path) override {
        touched = path;
        InstallOps::touch(path);
    }
    std::optional<fs::path> temp_directory() override { return temp; }
    std::optional<fs::path> home_directory() override { return home; }

    std::optional<fs::path> temp;
    std::optional<fs::path> home;
    std::optional<std::error_code> exchange_error;
    std::function<void(const fs::path& unpacked)> before_exchange;
    std::map<int, std::error_code> rename_errors;  // by call number, from 1
    std::function<std::expected<void, std::string>(const fs::path&, const fs::path&, const fs::path&)>
        privileged_action;
    bool use_real_privileged_replace = false;
    int exchanges = 0, renames = 0, privileged = 0;
    std::optional<fs::path> touched;
};

// Wraps an errc in the generic category, so it compares equal to the codes the installer reports.
std::error_code error_of(std::errc e) { return std::make_error_code(e); }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        app = root / "apps" / "Tamsel";
        make_app(app, "0.1.0");
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "home");
        // bin is created before make_app so the helper can be written into it afterwards.
        fs::create_directories(root / "staging" / "Tamsel-0.2.0" / "bin");
        const fs::path top = root / "staging" / "Tamsel-0.2.0";
        make_app(top, "0.2.0");
        write_file(top / "bin" / "helper", "#!/bin/sh\n");
        // 0750 differs from the modes make_app uses, so a surviving mode can be told apart from a
        // default one.
        fs::permissions(top / "bin" / "helper", fs::perms(0750));
        write_file(top / "marker.txt", "new release");
        // A directory link and a relative file link let the test check that links arrive as links
        // with their targets unchanged.
        fs::create_directory_symlink("lib", top / "lib-link");
        fs::create_symlink("../marker.txt", top / "bin" / "marker-link");
        ::utimensat(AT_FDCWD, (top / "marker.txt").c_str(),
                    std::array<timespec, 2>{{{1700000000, 0}, {1700000000, 0}}}.data(), 0);
        // Packed only after every change, the stored time of marker.txt included, so the archive
        // carries all of them.
        archive = tar_gz(root / "staging", "Tamsel-0.2.0");
        // Both snapshots come from the real trees, so later checks compare the installed app with
        // exactly what was staged.
        new_snapshot = snapshot(top);
        old_snapshot = snapshot(app);
    }

    // The announced version 0.2.0 matches the fake program written into the staged release. A
    // mismatch would be refused as the wrong program.
    InstallTarget update() const { return {app, "tamsel_desktop", "0.2.0"}; }

    // Work directories may be made in the temporary directory or beside the app, so both places
    // are checked.
    void expect_no_leftovers() {
        EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
        EXPECT_EQ(leftovers(app.parent_path()), std::vector<std::string>{});
    }

    tamsel::platform::TemporaryDirectory root = tamsel::fakes::scratch_directory();
    fs::path app;
    Archive archive;
    std::map<std::string, std::string> old_snapshot, new_snapshot;
};

TEST_F(Install, ExchangesTheApplicationDirectory) {
    TestOps ops(root / "tmp");
    // The application directory's time must end up later than this point, which lies two seconds
    // before installation starts.
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    auto result = install_update(update(), archive, ops);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(snapshot(app), new_snapshot);  // content, links and permission bits
    EXPECT_EQ(fs::read_symlink(app / "bin" / "marker-link"), "../marker.txt");
    EXPECT_EQ(static_cast<unsigned>(fs::status(app / "bin" / "helper").permissions()) & 0777, 0750u);
    struct stat info;
    ASSERT_EQ(::stat((app / "marker.txt").c_str(), &info), 0);
    // The stored time of marker.txt survives unpacking and the exchange.
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    // One exchange and no renames means the atomic swap was used, not the two-move fallback.
    EXPECT_EQ(ops.exchanges, 1);
    EXPECT_EQ(ops.renames, 0);
    EXPECT_EQ(ops.touched, app);
    EXPECT_GT(fs::last_write_time(app), before);  // touched at installation
    expect_no_leftovers();
}

TEST_F(Install, OnlyAMarkedApplicationDirectoryIsReplaced) {
    fs::remove(app / std::string(application_directory_mark));
    TestOps ops(root / "tmp");
    auto result = install_update(update(), archive, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateError::Kind::not_an_app_directory);
    EXPECT_EQ(ops.exchanges, 0);
    // The test itself removed the mark, so it is dropped from the expected state as well.
    old_snapshot.erase(std::string(application_directory_mark));
    EXPECT_EQ(snapshot(app), old_snapshot);
    expect_no_leftovers();
}

TEST_F(Install, HostileArchivesChangeNothing) {
    using enum UpdateError::Kind;
    struct Case {
        std::string name;
        Archive archive;
        UpdateError::Kind kind;
        std::string names;  // what the error must name: the entry, or what the release lacks
    };
    // The 'x' type makes an executable entry. Its content is a shell script, which the "a script
    // as the program" case shows is refused as not ELF. The mark is an empty regular file.
    const Entry program{"T/tamsel_desktop", 'x', "#!/bin/sh\n"}, mark{"T/tamsel-app-dir", 'f', ""};
    const Case cases[] = {
        {"dot-dot", crafted({{"T", 'd'}, {"T/../../escaped", 'f', "x"}}), io, "T/../../escaped"},
        {"absolute", crafted({{"/T/etc/escaped", 'f', "x"}}), io, "/T/etc/escaped"},
        {"file through a link",
         crafted({{"T", 'd'}, {"T/out", 'l', (root / "outside").string()}, {"T/out/escaped", 'f', "x"}}), io, "out"},
        {"file over a link",
         crafted({{"T", 'd'}, {"T/out", 'l', (root / "outside" / "victim").string()}, {"T/out", 'f', "x"}}), io, "out"},
        {"hard link", crafted({{"T", 'd'}, {"T/a", 'f', "x"}, {"T/b", 'h', "T/a"}}), io, "T/b"},
        {"device", crafted({{"T", 'd'}, {"T/null", 'c'}}), io, "T/null"},
        {"empty link target", crafted({{"T", 'd'}, {"T/l", 'l', ""}}), io, "T/l"},
        {"not gzip", crafted({{"T", 'd'}, {"T/a", 'f', "x"}}, false), io, "gzip"},
        {"not an archive", Archive{'n', 'o', 'p', 'e'}, io, "archive"},
        // Signed releases that are not a complete program never replace one.
        {"only its top folder", crafted({{"T", 'd'}}), incomplete_release, "tamsel_desktop"},
        {"no entries", crafted({}), incomplete_release, "nothing"},
        {"no entries, not gzip", crafted({}, false), io, "gzip"},
        {"two top folders", crafted({{"T", 'd'}, program, mark, {"U", 'd'}, {"U/tamsel_desktop", 'f', "other"}}),
         incomplete_release, "`T` and `U`"},
        {"program without its execute bit", crafted({{"T", 'd'}, {"T/tamsel_desktop", 'f', "x"}, mark}),
         incomplete_release, "tamsel_desktop"},
        {"no mark", crafted({{"T", 'd'}, program}), incomplete_release, "tamsel-app-dir"},
        {"mark as a directory", crafted({{"T", 'd'}, program, {"T/tamsel-app-dir", 'd'}}), incomplete_release,
         "tamsel-app-dir"},
        {"mark as a link", crafted({{"T", 'd'}, program, {"T/x", 'f'}, {"T/tamsel-app-dir", 'l', "x"}}),
         incomplete_release, "tamsel-app-dir"},
        // Complete, signed, and still not the announced release for this machine.
        {"a script as the program", crafted({{"T", 'd'}, program, mark}), wrong_program, "not an ELF executable"},
        {"an older program than announced",
         crafted({{"T", 'd'}, {"T/tamsel_desktop", 'x', fake_program("0.1.0")}, mark}), wrong_program,
         "version 0.1.0, not 0.2.0"},
        {"the announced version with other build metadata",
         crafted({{"T", 'd'}, {"T/tamsel_desktop", 'x', fake_program("0.2.0+other")}, mark}), wrong_program,
         "version 0.2.0+other, not 0.2.0"},
        {"a program for another machine",
         crafted({{"T", 'd'}, {"T/tamsel_desktop", 'x', fake_program("0.2.0", tamsel::fakes::other_machine)}, mark}),
         wrong_program, "is built for"},
        {"a shared library as the program",
         crafted({{"T", 'd'},
                  {"T/tamsel_desktop", 'x', fake_program("0.2.0", tamsel::fakes::this_machine, false)},
                  mark}),
         wrong_program, "a shared library"},
    };
    // The outside directory and victim file give the link cases a real target to escape to.
    fs::create_directories(root / "outside");
    write_file(root / "outside" / "victim", "untouched");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TestOps per case, so the exchange counter starts at zero each time.
        TestOps ops(root / "tmp");
        auto result = install_update(update(), c.archive, ops);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
        EXPECT_NE(result.error().message().find(c.names), std::string::npos) << result.error().message();
        EXPECT_EQ(ops.exchanges, 0);
        EXPECT_EQ(snapshot(app), old_snapshot);
        // Looks in every place an escaping entry aims at, the absolute path included.
        EXPECT_FALSE(fs::exists(root / "escaped") || fs::exists(root / "apps" / "escaped") ||
                     fs::exists(root / "outside" / "escaped") || fs::exists("/T/etc/escaped"));
        EXPECT_EQ(read_file(root / "outside" / "victim"), "untouched");
        expect_no_leftovers();
    }
}

TEST_F(Install, VolumeWithoutExchangeMovesInstead) {
    TestOps ops(root / "tmp");
    // An exchange that fails with invalid_argument is handled as a volume without exchange, and
    // two renames take its place.
    ops.exchange_error = error_of(std::errc::invalid_argument);
    ASSERT_TRUE(install_update(update(), archive, ops));
    EXPECT_EQ(ops.renames, 2);
    EXPECT_EQ(snapshot(app), new_snapshot);
    expect_no_leftovers();
}

TEST_F(Install, FailedSecondMovePutsTheOldApplicationBack) {
    TestOps ops(root / "tmp");
    ops.exchange_error = error_of(std::errc::invalid_argument);
    // Only the second rename fails, the one that moves the new app in.
    ops.rename_errors[2] = error_of(std::errc::io_error);
    auto result = install_update(update(), archive, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), error_of(std::errc::io_error));
    // Three renames: the old app out, the failed move of the new one, and the old one back. The
    // error still carries the failed move's code.
    EXPECT_EQ(ops.renames, 3);
    EXPECT_EQ(snapshot(app), old_snapshot);
    expect_no_leftovers();
}

TEST_F(Install, FailedRestoreKeepsTheOldApplicationUnderAVisibleName) {
    const fs::path beside = root / "apps" / "Tamsel (previous version)";
    const fs::path in_home = root / "home" / "Tamsel (previous version)";
    struct Case {
        std::string name;
        bool beside_taken, home_taken;
    };
    // Each case occupies one more fallback name, so the old app should go beside the app, then to
    // the home directory, and finally stay inside the work directory.
    for (const Case& c : {Case{"beside the app", false, false}, Case{"in the home directory", true, false},
                          Case{"inside the work directory", true, true}}) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh old app with both fallback names cleared.
        remove_app(app);
        make_app(app, "0.1.0");
        remove_app(beside);
        remove_app(in_home);
        // An existing directory occupies a fallback name, so the installer has to pick the next
        // place.
        if (c.beside_taken) fs::create_directories(beside);
        if (c.home_taken) fs::create_directories(in_home);
        TestOps ops(root / "tmp");
        // Setting home makes the home-directory place available as a fallback.
        ops.home = root / "home";
        ops.exchange_error = error_of(std::errc::invalid_argument);
        ops.rename_errors[2] = error_of(std::errc::io_error);  // the new app does not move in
        ops.rename_errors[3] = error_of(std::errc::io_error);  // and the old one does not move back
        auto result = install_update(update(), archive, ops);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdateError::Kind::restore_failed);
        // Both moves failed, so the app path itself is left empty.
        EXPECT_FALSE(fs::exists(app));
        fs::path kept;
        // In the last case no fixed path is expected, so the location is taken from the message's
        // last word, after its final space.
        if (!c.beside_taken)
            kept = beside;
        else if (!c.home_taken)
            kept = in_home;
        else
            kept = fs::path(result.error().message().substr(result.error().message().rfind(' ') + 1));
        EXPECT_EQ(result.error().message(),
                  "failed to install the update and to restore the previous app, which was left at " + kept.string());
        EXPECT_EQ(snapshot(kept), old_snapshot);
        if (c.home_taken) {
            // There the old app stays as current_app inside a work directory directly under tmp.
            EXPECT_EQ(kept.filename(), "current_app");
            EXPECT_EQ(kept.parent_path().parent_path(), root / "tmp");
            // That work directory is removed here, before the check below that tmp holds no work
            // directories.
            remove_app(kept.parent_path());
        }
        EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
    }
}

TEST_F(Install, PermissionDeniedTakesThePrivilegedPath) {
    {
        TestOps ops(root / "tmp");
        ops.exchange_error = error_of(std::errc::permission_denied);
        // Does what the administrator's command does on success: the installed app goes to the
        // backup, the new one moves in, and the backup is removed.
        ops.privileged_action = [](const fs::path& new_app, const fs::path& installed,
                                   const fs::path& backup) -> std::expected<void, std::string> {
            // What the administrator's shell command does after a swap that worked.
            fs::rename(installed, backup);
            fs::rename(new_app, installed);
            remove_app(backup);
            return {};
        };
        ASSERT_TRUE(install_update(update(), archive, ops));
        EXPECT_EQ(ops.privileged, 1);
        EXPECT_EQ(snapshot(app), new_snapshot);
        expect_no_leftovers();
    }
    remove_app(app);
    make_app(app, "0.1.0");
    {
        TestOps ops(root / "tmp");
        ops.exchange_error = error_of(std::errc::operation_not_permitted);  // and the user cancels
        auto result = install_update(update(), archive, ops);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Failed to move the new app into place");
        // The reported code is permission_denied, even though the exchange gave
        // operation_not_permitted.
        EXPECT_EQ(result.error().code(), error_of(std::errc::permission_denied));
        EXPECT_EQ(snapshot(app), old_snapshot);
        expect_no_leftovers();
    }
}

// Root only: another local user, between unpacking and the exchange, tries
// to change what is about to be installed, under the laxest umask.
TEST_F(Install, NoOtherUserCanChangeWhatIsInstalled) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second local user (nobody)";
    // The scratch root must be traversable by the second user (nobody) to reach tmp.
    fs::permissions(root.path(), fs::perms(0755));
    // 01777 makes tmp world-writable with the sticky bit set.
    fs::permissions(root / "tmp", fs::perms(01777));  // shared, as /tmp is
    // Umask 0 lets any loose mode the installer leaves show up. It is restored right after
    // install_update.
    const mode_t saved_umask = ::umask(0);
    // Directories that the archive implies without listing them.
    const Archive release = crafted({{"T/tamsel_desktop", 'x', fake_program("0.2.0")},
                                     {"T/tamsel-app-dir", 'f', "mark"},
                                     {"T/lib/deep/data", 'f', "data"}});
    TestOps ops(root / "tmp");
    std::vector<std::string> changed;
    // This runs inside the installing process, with the unpacked tree still in the work directory.
    ops.before_exchange = [&](const fs::path& unpacked) {
        const std::string attempts[] = {"write the program", "add a file", "replace the program"};
        for (int i = 0; i < 3; ++i) {
            // Each attempt runs in a child that becomes uid and gid 65534 (nobody). It exits 2 if
            // the switch fails, 1 if the attempt worked and 0 if it was refused. Anything other
            // than a normal exit 0 records the attempt as a change.
            pid_t child = ::fork();
            if (child == 0) {
                // setgid comes before setuid, because once the user is changed the process may no
                // longer change its group.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
                const fs::path program = unpacked / "tamsel_desktop";
                bool done = false;
                if (i == 0) done = ::open(program.c_str(), O_WRONLY) >= 0;
                if (i == 1) done = ::open((unpacked / "intruder").c_str(), O_WRONLY | O_CREAT, 0755) >= 0;
                if (i == 2) done = ::rename(program.c_str(), (unpacked / "moved").c_str()) == 0;
                _exit(done ? 1 : 0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) changed.push_back(attempts[i]);
        }
    };
    auto result = install_update(update(), release, ops);
    ::umask(saved_umask);
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(changed, std::vector<std::string>{});
    // No installed entry, checked on itself and not through a link, may be writable by its group
    // or by others.
    for (const auto& [name, what] : snapshot(app)) {
        const auto mode = static_cast<unsigned>(fs::symlink_status(app / name).permissions());
        EXPECT_EQ(mode & 0022, 0u) << name << " is writable by others: " << std::oct << mode;
    }
    // lib/deep has no entry of its own in the archive, yet it must be created as exactly 0755 even
    // under umask 0.
    EXPECT_EQ(static_cast<unsigned>(fs::status(app / "lib" / "deep").permissions()), 0755u);
    expect_no_leftovers();
}

// As an ordinary user: a directory that may not be written names the paths
// and the system's reason, not only the fixed text.
TEST_F(Install, PermissionFailuresNameThePathsAndTheCause) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere; the run as an ordinary user covers this";
    // A read-only parent stops both the exchange and the moves from writing there.
    fs::permissions(root / "apps", fs::perms(0555));
    TestOps ops(root / "tmp");
    // With no elevation program, the real privileged replacement has to say that none exists.
    ops.elevation_program = std::nullopt;
    ops.use_real_privileged_replace = true;
    auto result = install_update(update(), archive, ops);
    // Permissions are restored before any assertion, so a failed check cannot leave an unremovable
    // tree behind.
    fs::permissions(root / "apps", fs::perms(0755));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to move the new app into place");
    const std::string told = result.error().describe();
    // describe adds the path and the system's reason to the fixed message.
    EXPECT_NE(told.find(app.string() + ": Permission denied"), std::string::npos) << told;
    EXPECT_NE(told.find("no program to ask for administrator rights"), std::string::npos) << told;
    EXPECT_EQ(snapshot(app), old_snapshot);
    expect_no_leftovers();
}

// As an ordinary user: a temporary directory on the app's volume that may not
// be written gives way to the directory beside the app.
TEST_F(Install, UnwritableTemporaryDirectoryGivesWayToTheAppsParent) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere; the run as an ordinary user covers this";
    // A read-only temporary directory forces the installer to work beside the app. Permissions are
    // restored before asserting, as above.
    fs::permissions(root / "tmp", fs::perms(0555));
    TestOps ops(root / "tmp");
    auto result = install_update(update(), archive, ops);
    fs::permissions(root / "tmp", fs::perms(0755));
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(snapshot(app), new_snapshot);
    expect_no_leftovers();
}

TEST_F(Install, WorkDirectoryIsOnTheApplicationsDevice) {
    TestOps ops(root / "tmp");
    // /proc lies on a different device from the app, so the directory beside the app has to be
    // used.
    ops.temp = "/proc";  // another device: the directory beside the app is used
    ASSERT_TRUE(install_update(update(), archive, ops));
    EXPECT_EQ(snapshot(app), new_snapshot);
    expect_no_leftovers();
}

// Root-only: tmpfs volumes for a full disk and for an app on its own device.
class InstallOnSmallVolume : public Install {
protected:
    void SetUp() override {
        Install::SetUp();
        volume = root / "volume";
        fs::create_directories(volume);
        // A 3 MiB tmpfs. Mounting needs root, and the test is skipped when it fails.
        if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
        mounted = true;
    }
    void TearDown() override {
        // A lazy unmount detaches the volume even if it is busy. It runs before the fixture's
        // scratch root is destroyed.
        if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
    }
    fs::path volume;
    bool mounted = false;
};

TEST_F(InstallOnSmallVolume, FullDiskDuringUnpackingChangesNothing) {
    const fs::path small_app = volume / "Tamsel";
    make_app(small_app, "0.1.0");
    fs::create_directories(volume / "tmp");
    // 5 MiB of random data cannot compress, and it is larger than the 3 MiB volume, so unpacking
    // there runs out of space.
    std::string noise(5 << 20, '\0');
    std::mt19937 random(1);
    for (auto& byte : noise) byte = static_cast<char>(random());
    write_file(root / "staging" / "Tamsel-0.2.0" / "big.bin", noise);
    Archive big = tar_gz(root / "staging", "Tamsel-0.2.0");

    // The temporary directory lies on the volume, so the work directory shares the small app's
    // device.
    TestOps ops(volume / "tmp");
    InstallTarget pending = update();
    pending.bundle_path = small_app;
    auto result = install_update(pending, big, ops);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().code() == std::errc::no_space_on_device) << result.error().message();
    EXPECT_EQ(snapshot(small_app), old_snapshot);
    // Neither the volume's tmp nor the volume itself may keep a work directory.
    EXPECT_EQ(leftovers(volume / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(leftovers(volume), std::vector<std::string>{});
}

TEST_F(InstallOnSmallVolume, NoWorkDirectoryOnTheApplicationsDevice) {
    // The app is a mount point of its own: neither candidate shares its device.
    make_app(volume, "0.1.0");
    // The app is the mount root, so its parent, the scratch root, lies on another device, and so
    // does root/tmp.
    TestOps ops(root / "tmp");
    InstallTarget pending = update();
    pending.bundle_path = volume;
    auto result = install_update(pending, archive, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "temp directory is not on the same mount point as the app");
}

TEST_F(Install, KilledAtAnyPointLeavesACompleteApplication) {
    // A release large enough that a kill lands inside installation.
    const fs::path top = root / "staging" / "Tamsel-0.2.0";
    // 300 files of 16 KiB each, 4915200 random bytes in all, make installation last long enough
    // for a kill to land inside it.
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) {
        std::string content(16 * 1024, '\0');
        for (auto& byte : content) byte = static_cast<char>(random());
        write_file(top / "lib" / ("part" + std::to_string(i)), content);
    }
    const Archive release = tar_gz(root / "staging", "Tamsel-0.2.0");
    // Includes the added parts, so it differs from new_snapshot taken in SetUp.
    const auto new_content = snapshot(top);

    // The child installs and leaves with _exit, which skips exit handlers in the forked copy.
    auto run_once = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            TestOps ops(root / "tmp");
            _exit(install_update(update(), release, ops) ? 0 : 1);
        }
        return child;
    };
    // Measure a whole installation, then kill at random points within it.
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(run_once(), &status, 0);
    const auto duration = std::chrono::steady_clock::now() - started;
    // The first, unkilled run also checks that a full installation yields the new content.
    ASSERT_EQ(snapshot(app), new_content);

    // Kill delays are spread uniformly over 0 to the measured duration, in microseconds.
    std::uniform_int_distribution<long> delay(0,
                                              std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    int old_seen = 0, new_seen = 0;
    for (int run = 0; run < 40; ++run) {
        // Each run starts again from the old app.
        remove_app(app);
        make_app(app, "0.1.0");
        pid_t child = run_once();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const auto now = snapshot(app);
        // Whatever instant the kill came, the app must be entirely old or entirely new.
        ASSERT_TRUE(now == old_snapshot || now == new_content) << "run " << run << ": a partial application";
        (now == old_snapshot ? old_seen : new_seen)++;
        // What a kill left behind goes at the next start, and only that.
        TestOps ops(root / "tmp");
        // Cleanup as at the next start must remove every work directory the kill left in tmp.
        remove_leftover_work_directories(app, ops);
        ASSERT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
    }
    // Both outcomes occur, so the kills did land before and after the exchange.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

TEST_F(Install, LeftoversOfKilledInstallationsGoUnlessInUseOrKeepingAnApp) {
    const fs::path tmp = root / "tmp";
    // Makes tmp/name, optionally holding a current_app tree of version 0.0.9.
    auto leftover = [&](const std::string& name, bool with_app) {
        fs::create_directories(tmp / name);
        if (with_app) make_app(tmp / name / "current_app", "0.0.9");
        return tmp / name;
    };
    leftover("tamsel_updated_appAAAAAA", true);                        // a whole copy of a program
    leftover("tamsel_current_appBBBBBB", false);                       // an empty backup directory
    const fs::path kept = leftover("tamsel_current_appCCCCCC", true);  // the only copy of an old app
    const fs::path busy = leftover("tamsel_updated_appDDDDDD", true);
    // The name has the prefix that leftovers counts, yet the cleanup must keep it.
    const fs::path other = leftover("tamsel_updated_app_not_ours", false);
    // Holding this lock marks busy as in use by a running installation.
    auto lock = tamsel::platform::lock_directory(busy, false);  // an installation running now
    ASSERT_TRUE(lock);

    TestOps ops(tmp);
    auto removed = remove_leftover_work_directories(app, ops);
    // Only AAAAAA and BBBBBB go.
    EXPECT_EQ(removed.size(), 2u);
    std::vector<std::string> remaining = leftovers(tmp);
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, (std::vector<std::string>{"tamsel_current_appCCCCCC", "tamsel_updated_appDDDDDD",
                                                   "tamsel_updated_app_not_ours"}));
    // The kept old app is still whole: it has as many entries as an app that make_app built.
    EXPECT_EQ(snapshot(kept / "current_app").size(), snapshot(app).size());
    EXPECT_TRUE(fs::exists(other));
}

// Root only: another user's work directories, whatever their state, are
// neither removed nor reported.
TEST_F(Install, LeftoversOfOtherUsersAreLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user (nobody)";
    const fs::path theirs = root / "tmp" / "tamsel_updated_appOTHERS";
    make_app(theirs, "0.0.9");
    // lchown changes each entry itself rather than a link's target. The top directory is changed
    // separately below.
    for (const auto& entry : fs::recursive_directory_iterator(theirs)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    TestOps ops(root / "tmp");
    // Nothing is removed and nothing is reported.
    EXPECT_EQ(remove_leftover_work_directories(app, ops), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(theirs / "tamsel_desktop"));
}

// Removing a leftover changes modes only through what it opened: a link
// swapped in for a directory at any moment, atomically, is never followed.
TEST_F(Install, RemovalNeverFollowsALinkSwappedIn) {
    const fs::path victim = root / "victim";
    fs::create_directories(victim);
    // An unusual mode, so any permission change made through a followed link would show.
    fs::permissions(victim, fs::perms(0751));
    const fs::path leftover = root / "tmp" / "tamsel_updated_appRACING";
    constexpr int pairs = 16;
    // Up to 400 rounds, ending early once the victim's mode has changed so the check below fails.
    for (int round = 0; round < 400 && fs::status(victim).permissions() == fs::perms(0751); ++round) {
        for (int i = 0; i < pairs; ++i) {
            // Each pair is a directory with an inner subdirectory and a link to the victim.
            fs::create_directories(leftover / ("d" + std::to_string(i)) / "inner");
            fs::create_directory_symlink(victim, leftover / ("l" + std::to_string(i)));
        }
        std::atomic<bool> stop = false;
        // While removal runs, this thread keeps swapping each directory with its link and back.
        std::thread swapper([&] {
            // Each directory trades places with a link to the victim, and back.
            for (int i = 0; !stop; i = (i + 1) % pairs) {
                (void)tamsel::platform::exchange_paths(leftover / ("d" + std::to_string(i)),
                                                       leftover / ("l" + std::to_string(i)));
            }
        });
        (void)tamsel::platform::remove_tree(leftover);
        stop = true;
        swapper.join();
        // With the swapper stopped, a second removal must succeed, so each round starts from
        // nothing.
        ASSERT_FALSE(tamsel::platform::remove_tree(leftover));
    }
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0751));
}

// The real privileged script, run by a stand-in for the elevation program
// that runs it as the same user: paths travel as arguments, whatever they hold.
TEST_F(Install, PrivilegedReplacementRunsTheRealScript) {
    // The path holds a space, single and double quotes, and a newline, so any shell reading of it
    // would break.
    const fs::path odd = root / "apps" / "Tam sel 'quoted' \"double\"\nline";
    fs::create_directories(odd.parent_path());
    fs::rename(app, odd);
    // update() reads this member, so installation now targets the odd path.
    app = odd;
    const fs::path log = root / "elevation-arguments";
    auto stand_in = [&](const std::string& before) {
        const fs::path program = root / "elevate";
        write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + log.string() + "'\n" + before + "exec \"$@\"\n");
        fs::permissions(program, fs::perms(0755));
        return program;
    };
    struct Case {
        std::string name;
        std::string before;  // shell lines the stand-in runs first
        bool installs;
    };
    const Case cases[] = {
        {"the new program replaces the old", "", true},
        // The new directory vanishes before its move: the old one goes back.
        {"a failed move restores the old", "chmod -R u+w \"$5\" && rm -rf \"$5\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_app(app);
        make_app(app, "0.1.0");
        TestOps ops(root / "tmp");
        ops.exchange_error = error_of(std::errc::permission_denied);
        ops.privileged_action = nullptr;
        ops.elevation_program = stand_in(c.before);
        ops.use_real_privileged_replace = true;
        auto result = install_update(update(), archive, ops);
        EXPECT_EQ(result.has_value(), c.installs) << (result ? "" : result.error().message());
        EXPECT_EQ(snapshot(app), c.installs ? new_snapshot : old_snapshot);
        // Eight arguments: sh, -c, the fixed script, its $0, then NEW, APP and BACKUP as they are.
        std::vector<std::string> arguments;
        std::string text = read_file(log);
        // Splits the log at each NUL. A final piece without a NUL is ignored.
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            arguments.push_back(text.substr(start, end - start));
        }
        // The layout is /bin/sh, -c, the script, its $0, NEW, APP and BACKUP, which puts APP at
        // index 5, byte for byte.
        ASSERT_EQ(arguments.size(), 7u);
        EXPECT_EQ(arguments[0], "/bin/sh");
        EXPECT_EQ(arguments[2], fallback_move_script);
        EXPECT_EQ(arguments[5], app.string());
        expect_no_leftovers();
    }
}

// Files and links keep their stored time; a time of 0, which some readers
// take as unset, is written as one second after the epoch.
TEST(Unpack, StoredTimesAreKeptAndZeroBecomesOneSecond) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    const auto archive = crafted({{"T", 'd'},
                                  {"T/zero", 'f', "z", 0},
                                  {"T/kept", 'f', "k", 1600000000},
                                  {"T/zero-link", 'l', "zero", 0}});
    // The names read below lie directly in dir, with no T folder above them.
    ASSERT_TRUE(unpack_archive(archive, dir.path()));
    auto time_of = [&](const char* name) {
        struct stat info;
        // lstat reads a link's own time, not its target's.
        EXPECT_EQ(::lstat((dir / name).c_str(), &info), 0) << name;
        return info.st_mtim.tv_sec;
    };
    EXPECT_EQ(time_of("zero"), 1);
    EXPECT_EQ(time_of("kept"), 1600000000);
    EXPECT_EQ(time_of("zero-link"), 1);
}

TEST(KeptBackupName, KeepsTheExtension) {
    // Only what follows the last dot is kept as the extension, so in the third case "tamsel-0.1.0"
    // splits into "tamsel-0.1" and ".0".
    EXPECT_EQ(kept_backup_name("/Applications/Tamsel.app"), "Tamsel (previous version).app");
    EXPECT_EQ(kept_backup_name("/opt/Tamsel"), "Tamsel (previous version)");
    EXPECT_EQ(kept_backup_name("/opt/tamsel-0.1.0"), "tamsel-0.1 (previous version).0");
}

TEST(BundlePath, FromTheExecutable) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Applications/Tamsel.app/Contents/MacOS/tamsel", "/Applications/Tamsel.app"},
        {"/Volumes/My Disk/Tamsel.app/Contents/MacOS/tamsel", "/Volumes/My Disk/Tamsel.app"},
        {"/opt/Tamsel/tamsel_desktop", "/opt/Tamsel"},
        {"/x/Contents/MacOSX/Contents/MacOS/t", "/x/Contents/MacOSX"},
    };
    // A path through Contents/MacOS gives the directory above Contents. Any other path gives the
    // executable's directory. In the last case "MacOSX" does not match, so only the final
    // Contents/MacOS pair counts.
    for (const auto& [executable, bundle] : cases) EXPECT_EQ(bundle_path_for(executable).value(), bundle) << executable;
    // An executable at /Contents/MacOS/t gives "/".
    EXPECT_EQ(bundle_path_for("/Contents/MacOS/t").value(), "/");
    // "/" has no bundle above it, and the fixed message is expected.
    EXPECT_EQ(bundle_path_for("/").error().message(), "Failed to determine updater package extract path.");
}

TEST(StartingExecutable, RefusedBehindASymbolicLink) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "tamsel", "");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "real" / "tamsel", dir / "real" / "alias");
    // A path with no link in it is accepted as its canonical form, and a "." component is resolved
    // away.
    EXPECT_EQ(record_executable(dir / "real" / "tamsel").value(), fs::canonical(dir / "real" / "tamsel"));
    EXPECT_EQ(record_executable(dir / "real" / "." / "tamsel").value(), fs::canonical(dir / "real" / "tamsel"));
    // A linked directory on the way and a link at the file itself are both refused with an io
    // error that names the given path.
    for (const fs::path& linked : {dir / "linked" / "tamsel", dir / "real" / "alias"}) {
        auto refused = record_executable(linked);
        ASSERT_FALSE(refused) << linked;
        EXPECT_EQ(refused.error().kind(), UpdateError::Kind::io);
        EXPECT_NE(refused.error().message().find(linked.string()), std::string::npos);
    }
    EXPECT_TRUE(starting_executable());  // this test program was not started through a link
}

TEST(PrivilegedTexts, FallbackMovesTakePathsAsArguments) {
    // Run the fixed script with hostile paths as arguments: the moves happen,
    // and no path is ever read as shell text.
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    // Each name holds shell syntax: a semicolon, a command substitution, or a lone quote.
    const fs::path app = dir / "my app; touch pwned", new_app = dir / "new $(touch pwned2)", backup = dir / "b'ack";
    fs::create_directories(app);
    write_file(app / "v", "old");
    fs::create_directories(new_app);
    write_file(new_app / "v", "new");
    // The same layout as in the privileged path: sh -c with the fixed script, "sh" as its $0, then
    // NEW, APP and BACKUP.
    auto moved = tamsel::platform::run_and_read(
        {"/bin/sh", "-c", std::string(fallback_move_script), "sh", new_app.string(), app.string(), backup.string()},
        dir.path());
    ASSERT_TRUE(moved && moved->status == 0);
    EXPECT_EQ(read_file(app / "v"), "new");
    // The new directory has moved in, and the backup of the old app is gone.
    EXPECT_FALSE(fs::exists(new_app) || fs::exists(backup));
    // Had any name been read as shell text, a pwned file would exist.
    EXPECT_FALSE(fs::exists(dir / "pwned") || fs::exists(dir / "pwned2"));
}

}  // namespace
