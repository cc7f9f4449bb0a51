// The program's own commands: its command line, and installing and removing
// its application directory for a user, whose home is a temporary directory.
#include "lib/self_install.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

#include "lib/command_line.hpp"
#include "platform/files.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using fakes::read_file;
using fakes::write_file;

TEST(CommandLine, EachFormAndEveryOtherArgumentIsAUsageError) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;  // the command's kind, or the usage error's message
    };
    const Case cases[] = {
        {{}, "open"},
        {{"--dev"}, "open"},
        {{"--dev", "--dev"}, "open"},
        {{"--install"}, "install"},
        {{"--install", "/opt/x"}, "install /opt/x"},
        {{"--uninstall"}, "uninstall"},
        {{"--uninstall", "--purge"}, "uninstall --purge"},
        {{"--help"}, "help"},
        {{"--version"}, "version"},
        {{"--reset-permissions"}, "reset permissions"},
        {{"--DEV"}, "unknown option `--DEV`"},
        {{"-dev"}, "unknown option `-dev`"},
        {{"--dev=1"}, "unknown option `--dev=1`"},
        {{"--dev", "tamsel://open/app"}, "open tamsel://open/app"},
        {{"tamsel://open/app", "--dev"}, "open tamsel://open/app"},
        {{"tamsel://open/a", "tamsel://open/b"}, "unexpected argument `tamsel://open/b`"},
        {{"--install", "a", "b"}, "unexpected argument `b`"},
        {{"--install", "--purge"}, "unknown option `--purge`"},
        {{"--uninstall", "--all"}, "unknown option `--all`"},
        {{"--help", "--dev"}, "unknown option `--help`"},
    };
    for (const auto& c : cases) {
        const lib::Command command = lib::parse_command_line(c.arguments);
        const std::string seen = std::visit(
            [](const auto& parsed) -> std::string {
                using T = std::decay_t<decltype(parsed)>;
                if constexpr (std::is_same_v<T, lib::OpenWindow>) return parsed.link ? "open " + *parsed.link : "open";
                if constexpr (std::is_same_v<T, lib::InstallCommand>) {
                    return parsed.directory ? "install " + parsed.directory->string() : "install";
                }
                if constexpr (std::is_same_v<T, lib::UninstallCommand>)
                    return parsed.purge ? "uninstall --purge" : "uninstall";
                if constexpr (std::is_same_v<T, lib::ResetPermissionsCommand>) return "reset permissions";
                if constexpr (std::is_same_v<T, lib::HelpCommand>) return "help";
                if constexpr (std::is_same_v<T, lib::VersionCommand>) return "version";
                if constexpr (std::is_same_v<T, lib::UsageError>) return parsed.message;
            },
            command);
        EXPECT_EQ(seen, c.expected) << testing::PrintToString(c.arguments);
    }
}

// Everything below a directory: relative path -> content, "dir" or "link:<target>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out[name] = "link:" + fs::read_symlink(it->path()).string();
        } else {
            out[name] = it->is_directory() ? "dir" : read_file(it->path());
        }
    }
    return out;
}

constexpr std::string_view identifier = "example.tamsel.test";

// A copy as the release archive unpacks it, and a user with a home of their own.
class SelfInstall : public ::testing::Test {
protected:
    void SetUp() override {
        make_copy(source, "program 0.2.0");
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CACHE_HOME");
        ops.elevation_program.reset();
    }

    static void make_copy(const fs::path& directory, const std::string& program) {
        fs::create_directories(directory / "share" / "applications");
        fs::create_directories(directory / "share" / "icons" / "hicolor" / "32x32" / "apps");
        write_file(directory / "tamsel_desktop", program);
        fs::permissions(directory / "tamsel_desktop", fs::perms(0755));
        write_file(directory / "tamsel-app-dir", "");
        write_file(directory / "share" / "applications" / (std::string(identifier) + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=Tamsel\nExec=tamsel_desktop\n");
        write_file(directory / "share" / "icons" / "hicolor" / "32x32" / "apps" / (std::string(identifier) + ".png"),
                   "icon");
    }

    std::expected<std::string, std::string> install(const std::optional<fs::path>& target) {
        return lib::install_copy({source, "tamsel_desktop"}, target, identifier, "Tamsel", ops);
    }

    tamsel::platform::TemporaryDirectory root = tamsel::fakes::scratch_directory();
    const fs::path source = root / "download/Tamsel";
    const fs::path home = root / "home";
    const fs::path installed = home / ".local/opt" / std::string(identifier);
    updater::InstallOps ops;
};

TEST_F(SelfInstall, InstallsRegistersReplacesAnOlderOneAndUninstallsToAnEmptyHome) {
    make_copy(installed, "program 0.1.0");
    auto done = install(std::nullopt);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(snapshot(installed), snapshot(source));
    const fs::path entry = home / ".local/share/applications" / (std::string(identifier) + ".desktop");
    EXPECT_NE(read_file(entry).find("\nExec=" + (installed / "tamsel_desktop").string() + "\n"), std::string::npos);

    // Run from the unpacked download, --uninstall removes nothing: that copy was never installed.
    const auto download = snapshot(source);
    auto elsewhere = lib::uninstall_copy({source, "tamsel_desktop"}, identifier, "Tamsel", false);
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().find("is not an installed Tamsel"), std::string::npos) << elsewhere.error();
    EXPECT_EQ(snapshot(source), download);
    EXPECT_TRUE(fs::exists(entry));
    auto removed = lib::uninstall_copy({installed, "tamsel_desktop"}, identifier, "Tamsel", true);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(snapshot(home), (std::map<std::string, std::string>{}));
}

// An install reached through links is recorded as the running copy sees
// itself, so that it knows its registration and removes all of it; a link
// among the desktop's folders is never written or removed through.
TEST_F(SelfInstall, LinksOnTheWayNeitherHideTheRegistrationNorLeadElsewhere) {
    const fs::path real_apps = root / "real-apps", pictures = root / "Pictures";
    fs::create_directories(real_apps);
    fs::create_directory_symlink(real_apps, home / "apps");
    auto done = install(home / "apps" / "Tamsel");
    ASSERT_TRUE(done) << done.error();
    const lib::RunningCopy running{real_apps / "Tamsel", "tamsel_desktop"};  // as /proc/self/exe gives it
    const fs::path entry = home / ".local/share/applications" / (std::string(identifier) + ".desktop");
    EXPECT_NE(read_file(entry).find("\nExec=" + (running.directory / "tamsel_desktop").string()), std::string::npos);

    // The icons' folder now leads to the user's pictures.
    const fs::path icons = home / ".local/share/icons/hicolor/32x32/apps";
    fs::create_directories(pictures);
    write_file(pictures / (std::string(identifier) + ".png"), "a photo");
    fs::remove_all(icons);
    fs::create_directory_symlink(pictures, icons);
    auto removed = lib::uninstall_copy(running, identifier, "Tamsel", false);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_NE(removed->find("was left alone"), std::string::npos) << *removed;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(running.directory));
    EXPECT_EQ(read_file(pictures / (std::string(identifier) + ".png")), "a photo");
}

// Under a umask of 000, nothing the install makes may be changed by another user.
TEST_F(SelfInstall, WhatItMakesIsNeverWritableByOthersWhateverTheUmask) {
    fs::permissions(source, fs::perms(0777));
    fs::permissions(source / "share", fs::perms(0777));
    const mode_t saved = ::umask(0);
    auto done = install(std::nullopt);
    ::umask(saved);
    ASSERT_TRUE(done) << done.error();
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const auto permissions = fs::symlink_status(it->path()).permissions();
        EXPECT_EQ(permissions & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << it->path() << " is " << std::oct << static_cast<int>(permissions);
    }
}

TEST_F(SelfInstall, RefusalsChangeNothing) {
    const fs::path cared_for = root / "documents";
    fs::create_directories(cared_for);
    write_file(cared_for / "letter.txt", "dear");
    write_file(root / "a-file", "file");
    fs::create_directory_symlink(cared_for, root / "link-to-documents");
    struct Case {
        std::string name;
        fs::path target;
        std::string says;
    };
    const Case cases[] = {
        {"a file", root / "a-file", "is not a directory"},
        {"a link to a directory", root / "link-to-documents", "is a symbolic link"},
        {"a directory of other files", cared_for, "holds files that are not a Tamsel application"},
        {"inside the copy", source / "sub", "lies inside the copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(root.path());
        auto refused = install(c.target);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(c.says), std::string::npos) << refused.error();
        EXPECT_EQ(snapshot(root.path()), before);
    }
    // Run from a directory without the mark: nothing to install from, nothing to remove.
    fs::remove(source / "tamsel-app-dir");
    const auto before = snapshot(root.path());
    EXPECT_FALSE(install(std::nullopt));
    EXPECT_FALSE(lib::uninstall_copy({source, "tamsel_desktop"}, identifier, "Tamsel", true));
    EXPECT_EQ(snapshot(root.path()), before);
}

// Root only: a volume that fills up half-way through the copy.
TEST_F(SelfInstall, AFullDiskLeavesTheInstalledCopyWhole) {
    const fs::path volume = root / "volume";
    fs::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
    const fs::path target = volume / "Tamsel";
    make_copy(target, "program 0.1.0");
    std::string noise(3 << 20, '\0');
    std::mt19937 random(5);
    for (auto& byte : noise) byte = static_cast<char>(random());
    write_file(source / "big.bin", noise);
    const auto before = snapshot(target);
    auto refused = install(target);
    const auto after = snapshot(target);
    const auto left = snapshot(volume);
    ::umount2(volume.c_str(), MNT_DETACH);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("No space left on device"), std::string::npos) << refused.error();
    EXPECT_EQ(after, before);
    EXPECT_EQ(left.size(), before.size() + 1);  // the copy, and nothing beside it
}

}  // namespace
