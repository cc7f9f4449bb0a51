/*
 * Turns a built application directory into a Debian package. It copies the application under
 * /opt/<identifier> in a scratch root and strips the program. It places desktop files under
 * /usr/share and writes documentation, a lintian override and, when asked, an apt source. Then it
 * writes DEBIAN/control and md5sums and runs dpkg-deb. Order matters: dependencies are read from
 * the stripped copy, and Installed-Size and md5sums are taken only after every installed file
 * exists. Modes and times are fixed to one date, and the package is copied to its destination only
 * after dpkg-deb succeeds.
 */
#include "release/deb.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "build_info.hpp"
#include "platform/desktop_registration.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "release/pack.hpp"
#include "release/run_tool.hpp"
#include "release/sign.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/tree_archive.hpp"
#include "url/url.hpp"

namespace tamsel::release {
namespace {

namespace fs = std::filesystem;
using ArchiveWriter = platform::UniqueHandle<archive*, archive_write_free>;
using EntryHandle = platform::UniqueHandle<archive_entry*, archive_entry_free>;

constexpr std::string_view package = build_info::package_name;

// Only these two machine names can be packaged; make_deb refuses any other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> debian_architectures{{
    {"x86_64", "amd64"},
    {"aarch64", "arm64"},
}};

// A package's files in /opt are its own by design: the note that tells lintian so.
constexpr std::string_view lintian_overrides =
    "# The program keeps its application directory whole, as on every other install.\n"
    "{}: dir-or-file-in-opt *\n";

// Creates any missing parent directories first, so callers can write anywhere under the root.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), error.message()));
    return platform::replace_file(path, text, 0644);
}

// gzip without a name or time in its header, as Debian compresses documentation.
std::expected<std::string, std::string> gzip(std::string_view text) {
    // The compressed text must fit in the input's size plus 1024 bytes, the whole buffer
    // libarchive may write into. used reports how much it wrote.
    std::string out(text.size() + 1024, '\0');
    std::size_t used = 0;
    ArchiveWriter writer(archive_write_new());
    EntryHandle entry(archive_entry_new());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
    // The raw format writes the entry's data with no archive headers around it, so the output is a
    // plain gzip stream of the text.
    if (archive_write_set_format_raw(writer.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_options(writer.get(), "gzip:!timestamp,gzip:compression-level=9") != ARCHIVE_OK ||
        archive_write_open_memory(writer.get(), out.data(), out.size(), &used) != ARCHIVE_OK ||
        archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(writer.get(), text.data(), text.size()) != static_cast<la_ssize_t>(text.size()) ||
        archive_write_close(writer.get()) != ARCHIVE_OK) {
        return std::unexpected(fmt::format("cannot compress: {}", archive_error_string(writer.get())));
    }
    out.resize(used);
    return out;
}

// What dpkg-shlibdeps finds the program needs: the packages of its libraries.
std::expected<std::string, std::string> library_depends(const fs::path& scratch, const fs::path& program) {
    // dpkg-shlibdeps reads debian/control from the directory it runs in, so a minimal one naming
    // this package is written into scratch first.
    if (auto ok = write_text(scratch / "debian" / "control",
                             fmt::format("Source: {0}\n\nPackage: {0}\nArchitecture: any\n", package));
        !ok) {
        return std::unexpected(ok.error());
    }
    // -O prints the substitution instead of writing a substvars file. -e names the executable
    // relative to scratch, where the tool runs.
    auto depends = run_tool("dpkg-shlibdeps", {"-O", "-e" + program.lexically_relative(scratch).string()}, scratch,
                            " (Debian's dpkg-dev has it)");
    if (!depends) return std::unexpected(depends.error());
    constexpr std::string_view key = "shlibs:Depends=";
    std::istringstream lines(*depends);
    for (std::string line; std::getline(lines, line);) {
        // The value after the key becomes the Depends field as it is: "shlibs:Depends=libc6 (>=
        // 2.34)" gives "libc6 (>= 2.34)".
        if (line.starts_with(key)) return line.substr(key.size());
    }
    return std::unexpected("dpkg-shlibdeps named no libraries: " + *depends);
}

// The control file's Description: the summary, then the text in lines of at
// most 72 characters, each after one space.
std::string description(std::string_view summary, std::string_view text) {
    std::string out(summary);
    std::string line;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        // A 70-character line followed by a 5-letter word would reach 76, so the line is flushed
        // and the word starts the next one. A single word longer than 72 stays whole on its own
        // line.
        if (!line.empty() && line.size() + 1 + word.size() > 72) {
            out += "\n " + line;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += "\n " + line;
    return out;
}

// Owners go with --root-owner-group; modes and times are fixed here, so the
// package does not depend on the umask or the day it was made.
std::expected<std::uint64_t, std::string> settle(const fs::path& root, std::int64_t time) {
    std::uint64_t kibibytes = 0;
    std::error_code error;
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    // An iterator error ends the loop and is reported after it.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) return std::unexpected(fmt::format("cannot read {}", path.string()));
        if (!S_ISLNK(info.st_mode)) {
            // Directories and anything its owner can execute become 0755, and other files 0644.
            // Links are skipped, because chmod would change what they point to.
            const mode_t mode = S_ISDIR(info.st_mode) || (info.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
            if (::chmod(path.c_str(), mode) != 0) return std::unexpected(fmt::format("cannot set {}", path.string()));
        }
        // AT_SYMLINK_NOFOLLOW dates a link itself rather than its target.
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(fmt::format("cannot date {}", path.string()));
        }
        // Control files are left out of Installed-Size. Each regular file rounds up to whole
        // kibibytes, and directories and links count zero, so files of 1 and 1025 bytes give 1 and
        // 2.
        if (path.filename() != "DEBIAN" && path.parent_path().filename() != "DEBIAN") {
            kibibytes += (static_cast<std::uint64_t>(S_ISREG(info.st_mode) ? info.st_size : 0) + 1023) / 1024;
        }
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), error.message()));
    return kibibytes;
}

// DEBIAN/md5sums, with which `dpkg --verify` and debsums check an install.
std::expected<std::string, std::string> md5sums(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // The package's own control files are not installed files.
        if (it.depth() == 0 && it->path().filename() == "DEBIAN") {
            it.disable_recursion_pending();
            continue;
        }
        // Regular files only: dpkg checks a link by what it is, not by what it names.
        if (fs::is_regular_file(it->symlink_status(error))) files.push_back(it->path().lexically_relative(root).string());
    }
    // Sorted so the file does not depend on listing order. A leading "--" keeps a name starting
    // with '-' from being read as an md5sum option.
    std::sort(files.begin(), files.end());
    files.insert(files.begin(), "--");
    // md5sum runs in root, so each line names its file relative to the root.
    return run_tool("md5sum", std::move(files), root);
}

// Strips the program as Debian's own tools strip an executable, so that the
// package carries no symbols; its version note stays.
std::expected<void, std::string> strip_program(const fs::path& program) {
    // When strip is missing, the error spells out the command to run by hand.
    auto strip = platform::find_on_path("strip");
    if (!strip) {
        return std::unexpected(fmt::format("strip is not installed (Debian's binutils has it), so {} cannot be "
                                           "stripped: strip --remove-section=.comment --remove-section=.note {}",
                                           program.filename().string(), program.string()));
    }
    auto run = platform::run_and_read(
        {strip->string(), "--remove-section=.comment", "--remove-section=.note", program.string()}, {});
    if (!run) return std::unexpected(run.error());
    // A nonzero exit fails the package and carries strip's error output.
    if (run->status != 0) return std::unexpected(fmt::format("strip failed on {}: {}", program.string(), run->errors));
    return {};
}

}  // namespace

// Makes dpkg order pre-releases before their release. Each '-' before any '+' becomes '~', which
// dpkg sorts before the end of a version, so 1.2.0-rc.1 becomes 1.2.0~rc.1. From '+' on the text
// is kept: 1.0-b+x-y gives 1.0~b+x-y. Without a '+', find gives npos and min keeps the loop within
// the string.
std::string debian_version(std::string_view semantic_version) {
    std::string out(semantic_version);
    const std::size_t build = out.find('+');
    for (std::size_t i = 0; i < std::min(build, out.size()); ++i) {
        if (out[i] == '-') out[i] = '~';
    }
    return out;
}

// The package's scripts that set up its apt source on first installation and
// remove it on purge; under DPKG_ROOT when dpkg installs into another root.
constexpr std::string_view postinst = R"(#!/bin/sh
# Sets up this package's updates from its publisher's apt repository, once:
# a source that the administrator removed stays removed.
set -e
source="$DPKG_ROOT/etc/apt/sources.list.d/{package}.sources"
if [ "$1" = configure ] && [ -z "$2" ] && [ ! -e "$source" ]; then
    mkdir -p "$DPKG_ROOT/etc/apt/sources.list.d"
    cat > "$source" <<'SOURCE'
Types: deb
URIs: {url}
Suites: ./
Signed-By: {key}
SOURCE
fi
)";
// Removes the source only on purge, so a plain remove leaves it in place. Both scripts are fmt
// templates that add_apt_source fills in.
constexpr std::string_view postrm = R"(#!/bin/sh
set -e
if [ "$1" = purge ]; then
    rm -f "$DPKG_ROOT/etc/apt/sources.list.d/{package}.sources"
fi
)";

// The repository's address as apt takes it, and only such text: it goes into a script.
std::expected<std::string, std::string> repository_address(std::string_view given) {
    // Only a parsed http or https address with no query or fragment passes. The parsed href, not
    // the text as given, is what reaches the script.
    auto address = url::Url::parse(given);
    if (!address || (address->scheme() != "https" && address->scheme() != "http") || !address->search().empty() ||
        !address->hash().empty()) {
        return std::unexpected(fmt::format("--apt-source must be an http or https address, without a query: {}", given));
    }
    std::string text = address->href();
    // Ends with '/', so an address given with or without its final slash produces the same URIs
    // line.
    if (!text.ends_with('/')) text += '/';
    return text;
}

// The text must begin with the armor header, contain the footer, and hold only printable ASCII and
// newlines.
bool is_armored_public_key(std::string_view text) {
    return text.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----") &&
           text.find("-----END PGP PUBLIC KEY BLOCK-----") != std::string_view::npos &&
           std::ranges::all_of(text, [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
}

// Adds the key and the scripts that write the source.
std::expected<void, std::string> add_apt_source(const fs::path& root, const AptSource& apt) {
    auto address = repository_address(apt.url);
    if (!address) return std::unexpected(address.error());
    if (!is_armored_public_key(apt.public_key)) {
        return std::unexpected(std::string("--apt-key must be an ASCII-armored OpenPGP public key"));
    }
    // The key goes under /usr/share/keyrings with the package's name. The Signed-By line of the
    // source points to this same path.
    const fs::path keyring = fs::path("/usr/share/keyrings") / fmt::format("{}-archive-keyring.asc", package);
    if (auto ok = write_text(root / keyring.relative_path(), apt.public_key); !ok) return ok;
    // Each script is filled with the package, address and keyring path and made executable. Named
    // arguments a template does not use, as in postrm, are ignored by fmt.
    for (const auto& [name, script] : {std::pair{"postinst", postinst}, std::pair{"postrm", postrm}}) {
        const std::string text = fmt::format(fmt::runtime(script), fmt::arg("package", package),
                                             fmt::arg("url", *address), fmt::arg("key", keyring.string()));
        if (auto ok = write_text(root / "DEBIAN" / name, text); !ok) return ok;
        std::error_code error;
        fs::permissions(root / "DEBIAN" / name, fs::perms(0755), error);
        if (error) return std::unexpected(fmt::format("cannot make {} executable: {}", name, error.message()));
    }
    return {};
}

std::expected<fs::path, std::string> make_deb(const fs::path& app, const config::Config& config,
                                              const std::optional<fs::path>& out, std::optional<std::int64_t> time,
                                              const std::optional<AptSource>& apt) {
    // application_program supplies the program's version and machine name. The machine name must
    // map to a Debian architecture.
    auto program = application_program(app);
    if (!program) return std::unexpected(program.error());
    const auto* architecture =
        std::ranges::find_if(debian_architectures, [&](const auto& pair) { return pair.first == program->arch; });
    if (architecture == debian_architectures.end()) {
        return std::unexpected(fmt::format("no Debian architecture is known for {}", program->arch));
    }
    const std::string& id = config.identifier;
    // The desktop entry is named after the configuration's identifier, so an application built
    // under another identifier is refused here.
    const fs::path entry = app / "share" / "applications" / (id + ".desktop");
    std::error_code error;
    if (!fs::is_regular_file(entry, error)) {
        return std::unexpected(fmt::format("{} has no {}: it was built with another configuration than this tool",
                                           app.string(), entry.lexically_relative(app).string()));
    }
    if (!config.bundle.maintainer) {
        return std::unexpected(std::string("the configuration names no `bundle.maintainer` (\"Name <address>\")"));
    }
    const std::string version = debian_version(program->version);
    // With no time given the current time is used, and the package then differs from one build to
    // the next.
    const std::int64_t date = time.value_or(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    auto scratch = platform::TemporaryDirectory::create("tamsel-deb-");
    if (!scratch) return std::unexpected("cannot create a temporary directory: " + scratch.error().message());
    const fs::path root = scratch->path() / "root";
    const fs::path opt = root / "opt" / id, share = root / "usr" / "share";
    // The program's path once installed. Desktop entries are rewritten to start it.
    const fs::path installed_program = fs::path("/opt") / id / program_file;

    // The program and what it carries, without the mark: the package manager
    // replaces it. Links stay links, and none may lead outside.
    if (auto inside = updater::links_stay_inside(app); !inside) return std::unexpected(inside.error());
    // Creates /opt/<identifier> in the scratch root, into which the whole application is copied.
    fs::create_directories(opt, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", opt.string(), error.message()));
    if (auto copied = platform::copy_tree(app, opt); !copied) return std::unexpected(copied.error());
    // Only the copy is stripped, and it is stripped before dpkg-shlibdeps reads it.
    if (auto stripped = strip_program(opt / program_file); !stripped) return std::unexpected(stripped.error());
    // share is removed from the copy because its files are placed under /usr/share below. The mark
    // and README are removed as well.
    for (const fs::path& path :
         {opt / std::string(updater::application_directory_mark), opt / "share", opt / "README"}) {
        // remove_tree signals failure by returning a set error value, so a true result here is the
        // failure case.
        if (auto removed = platform::remove_tree(path)) {
            return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), removed.message()));
        }
    }
    // The desktop's files where the system looks for them.
    for (fs::recursive_directory_iterator it(app / "share", error), end; !error && it != end; it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(app / "share");
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_symlink(status)) {
            fs::create_directories((share / relative).parent_path(), error);
            if (!error) fs::create_symlink(fs::read_symlink(it->path()), share / relative, error);
            if (error) return std::unexpected(fmt::format("cannot copy the link {}: {}", relative.string(), error.message()));
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        auto text = platform::read_file(it->path());
        if (!text) return std::unexpected(text.error());
        // In .desktop files, entry_starting points the start command at the installed program.
        // Other files are copied unchanged.
        if (relative.extension() == ".desktop") *text = platform::entry_starting(*text, installed_program);
        if (auto ok = write_text(share / relative, *text); !ok) return std::unexpected(ok.error());
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", (app / "share").string(), error.message()));

    const std::string& maintainer = *config.bundle.maintainer;
    // The short description, or else the product name, is the Description summary. The long text
    // falls back to the summary.
    const std::string summary = config.bundle.short_description.value_or(config.product_name);
    const fs::path doc = share / "doc" / std::string(package);
    // A one-entry changelog dated at the package's time in UTC, gzip-compressed with no name or
    // time in its header.
    auto changelog = gzip(
        fmt::format("{} ({}) stable; urgency=medium\n\n  * Release {}.\n\n -- {}  {:%a, %d %b %Y %H:%M:%S} +0000\n",
                    package, version, program->version, maintainer, fmt::gmtime(static_cast<std::time_t>(date))));
    if (!changelog) return std::unexpected(changelog.error());
    for (const auto& [path, text] : std::initializer_list<std::pair<fs::path, std::string>>{
             {doc / "copyright",
              fmt::format("{} {}: {}.\n\nCopyright (C) {:%Y} {}. All rights reserved.\n", config.product_name,
                          program->version, summary, fmt::gmtime(static_cast<std::time_t>(date)), maintainer)},
             {doc / "changelog.gz", *changelog},
             {share / "lintian" / "overrides" / std::string(package), fmt::format(lintian_overrides, package)},
         }) {
        if (auto ok = write_text(path, text); !ok) return std::unexpected(ok.error());
    }

    // Maintainer scripts are written only with an apt source; without one, DEBIAN holds just
    // control and md5sums.
    if (apt) {
        if (auto added = add_apt_source(root, *apt); !added) return std::unexpected(added.error());
    }
    // Reads the dependencies of the stripped program already in place.
    auto depends = library_depends(scratch->path(), opt / program_file);
    if (!depends) return std::unexpected(depends.error());
    // Must follow every installed file: it fixes their modes and times and sums their sizes for
    // Installed-Size.
    auto installed_size = settle(root, date);
    if (!installed_size) return std::unexpected(installed_size.error());
    const std::string control = fmt::format(
        "Package: {}\nVersion: {}\nArchitecture: {}\nMaintainer: {}\nInstalled-Size: {}\nDepends: {}\n"
        "Recommends: ca-certificates\nSection: web\nPriority: optional\nDescription: {}\n",
        package, version, architecture->second, maintainer, *installed_size, *depends,
        description(summary, config.bundle.long_description.value_or(summary)));
    // Taken after settle. The control files written next lie in DEBIAN, which md5sums skips.
    auto sums = md5sums(root);
    if (!sums) return std::unexpected(sums.error());
    for (const auto& [name, text] : {std::pair{"control", control}, std::pair{"md5sums", *sums}}) {
        if (auto ok = write_text(root / "DEBIAN" / name, text); !ok) return std::unexpected(ok.error());
    }
    // The new control files get the same modes and time. The size this returns is not needed.
    if (auto settled = settle(root / "DEBIAN", date); !settled) return std::unexpected(settled.error());

    // The default name is package_version_architecture.deb; version 1.2.0~rc.1 on x86_64 ends in
    // _1.2.0~rc.1_amd64.deb.
    fs::path target = out.value_or(fmt::format("{}_{}_{}.deb", package, version, architecture->second));
    const fs::path partial = scratch->path() / "package.deb";
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(date).c_str(), 1);
    // dpkg-deb reads SOURCE_DATE_EPOCH, set just above, for the times it records.
    // --root-owner-group makes every entry owned by root.
    if (auto built = run_tool("dpkg-deb", {"--root-owner-group", "--build", root.string(), partial.string()}, {});
        !built) {
        return std::unexpected(built.error());
    }
    // Built inside scratch first, so a failed build never writes to the destination.
    auto bytes = platform::read_file(partial);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = platform::replace_file(target, *bytes, 0644); !ok) return std::unexpected(ok.error());
    return target;
}

}  // namespace tamsel::release
