/*
 * Checks an application directory and packs it into a release archive. application_program
 * confirms that the directory is complete, maps its program file, reads the program's information
 * and requires a semantic version. pack calls it before writing anything, writes the archive to
 * OUT.partial, and renames it to OUT only after the writer succeeds.
 */
#include "release/pack.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "release/sign.hpp"
#include "semver/semver.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/program.hpp"
#include "updater/install/tree_archive.hpp"

namespace tamsel::release {

namespace fs = std::filesystem;

// The parsed Version is discarded; only its success matters, and the returned info keeps the
// version text exactly as the program carries it.
std::expected<updater::ProgramInfo, std::string> application_program(const fs::path& app) {
    if (auto complete = updater::check_application(app, program_file); !complete) {
        return std::unexpected(fmt::format("{}: {}", app.string(), complete.error().message()));
    }
    const fs::path program = app / program_file;
    auto file = platform::MappedFile::open(program);
    if (!file) return std::unexpected(fmt::format("{}: {}", program.string(), file.error().message()));
    auto info = updater::read_program(file->bytes());
    if (!info) return std::unexpected(fmt::format("{}: {}", program.string(), info.error()));
    if (auto parsed = semver::Version::parse(info->version); !parsed) {
        return std::unexpected(fmt::format("the program's version `{}` is not a semantic version", info->version));
    }
    return info;
}

std::expected<std::string, std::string> pack(const fs::path& app, const fs::path& out, const std::string& top,
                                             std::optional<std::int64_t> time) {
    // The directory is checked before any file is created, so an incomplete application leaves
    // nothing behind.
    auto program = application_program(app);
    if (!program) return std::unexpected(program.error());
    // Written beside the target and renamed, so a failed pack leaves no half archive.
    const fs::path partial = fs::path(out).concat(".partial");
    auto written = updater::write_tree_archive(app, partial, {.top = top, .program = program_file, .time = time});
    if (!written) {
        (void)platform::remove_tree(partial);
        return std::unexpected(written.error());
    }
    std::error_code error;
    // The error_code overload turns a failed rename into a message instead of an exception.
    fs::rename(partial, out, error);
    if (error) return std::unexpected(fmt::format("cannot write {}: {}", out.string(), error.message()));
    return program->version;
}

}  // namespace tamsel::release
