#include "release/pack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/unique_handle.hpp"
#include "release/sign.hpp"
#include "updater/app_directory.hpp"
#include "updater/entry_path.hpp"
#include "updater/program.hpp"
#include "updater/semver.hpp"

namespace tamsel::release {
namespace {

namespace fs = std::filesystem;
using ArchiveWriter = platform::UniqueHandle<archive*, archive_write_free>;
using EntryHandle = platform::UniqueHandle<archive_entry*, archive_entry_free>;

// The paths below `app`, the mark and the program first, then by name, so
// that a directory always comes before what it holds.
std::expected<std::vector<fs::path>, std::string> entries_of(const fs::path& app) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(app, error), end; !error && it != end; it.increment(error)) {
        paths.push_back(it->path().lexically_relative(app));
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", app.string(), error.message()));
    auto rank = [](const fs::path& path) {
        return path == updater::application_directory_mark ? 0 : path == program_file ? 1 : 2;
    };
    std::sort(paths.begin(), paths.end(),
              [&](const fs::path& a, const fs::path& b) { return rank(a) != rank(b) ? rank(a) < rank(b) : a < b; });
    return paths;
}

class Writer {
public:
    static std::expected<Writer, std::string> open(const fs::path& out) {
        ArchiveWriter writer(archive_write_new());
        // pax where ustar cannot say it (long names); no gzip time, so equal trees give equal bytes.
        if (archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
            archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
            archive_write_set_options(writer.get(), "gzip:!timestamp") != ARCHIVE_OK ||
            archive_write_open_filename(writer.get(), out.c_str()) != ARCHIVE_OK) {
            return std::unexpected(
                fmt::format("cannot write {}: {}", out.string(), archive_error_string(writer.get())));
        }
        return Writer(std::move(writer));
    }

    // A symbolic link is packed as a link, unless `follow` asks for what it names.
    std::expected<void, std::string> add(const fs::path& source, const std::string& name,
                                         std::optional<std::int64_t> time, bool follow = false) {
        struct stat info;
        if ((follow ? ::stat(source.c_str(), &info) : ::lstat(source.c_str(), &info)) != 0) {
            return failure(source, std::strerror(errno));
        }
        EntryHandle entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_perm(entry.get(), info.st_mode & 0777);
        archive_entry_set_mtime(entry.get(), time.value_or(info.st_mtime), 0);
        platform::FileDescriptor content;
        if (S_ISDIR(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (S_ISLNK(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), fs::read_symlink(source).c_str());
        } else if (S_ISREG(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), info.st_size);
            content.reset(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!content) return failure(source, std::strerror(errno));
        } else {
            return failure(source, "neither a directory, a regular file nor a symbolic link");
        }
        if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK) {
            return failure(source, archive_error_string(writer_.get()));
        }
        if (!content) return {};
        off_t copied = 0;
        for (ssize_t n; (n = ::read(content.get(), block_.data(), block_.size())) != 0; copied += n) {
            if (n < 0 || archive_write_data(writer_.get(), block_.data(), static_cast<std::size_t>(n)) != n) {
                return failure(source, n < 0 ? std::strerror(errno) : archive_error_string(writer_.get()));
            }
        }
        // A file that changed while it was packed would break the archive's framing.
        if (copied != info.st_size) return failure(source, "it changed while it was packed");
        return {};
    }

    std::expected<void, std::string> close() {
        if (archive_write_close(writer_.get()) != ARCHIVE_OK) {
            return std::unexpected(fmt::format("cannot finish the archive: {}", archive_error_string(writer_.get())));
        }
        return {};
    }

private:
    explicit Writer(ArchiveWriter writer) : writer_(std::move(writer)), block_(1 << 20) {}
    static std::expected<void, std::string> failure(const fs::path& path, std::string_view why) {
        return std::unexpected(fmt::format("cannot pack {}: {}", path.string(), why));
    }
    ArchiveWriter writer_;
    std::vector<char> block_;
};

}  // namespace

std::expected<updater::ProgramInfo, std::string> application_program(const fs::path& app) {
    if (auto complete = updater::check_application(app, program_file); !complete) {
        return std::unexpected(fmt::format("{}: {}", app.string(), complete.error().message()));
    }
    const fs::path program = app / program_file;
    auto file = platform::MappedFile::open(program);
    if (!file) return std::unexpected(fmt::format("{}: {}", program.string(), file.error().message()));
    auto info = updater::read_program(file->bytes());
    if (!info) return std::unexpected(fmt::format("{}: {}", program.string(), info.error()));
    if (auto parsed = updater::Version::parse(info->version); !parsed) {
        return std::unexpected(fmt::format("the program's version `{}` is not a semantic version", info->version));
    }
    return info;
}

std::expected<std::string, std::string> pack(const fs::path& app, const fs::path& out, const std::string& top,
                                             std::optional<std::int64_t> time) {
    auto program = application_program(app);
    if (!program) return std::unexpected(program.error());
    auto paths = entries_of(app);
    if (!paths) return std::unexpected(paths.error());
    // Every name passes the installer's own rule before anything is written.
    std::vector<std::string> names{top};
    for (const fs::path& path : *paths) names.push_back((fs::path(top) / path).string());
    updater::EntryPathRule rule;
    for (const std::string& name : names) {
        auto split = rule.check(name);
        if (!split) return std::unexpected(split.error().message());
        if (split->top.empty()) return std::unexpected(fmt::format("`{}` cannot name a top folder", top));
    }

    // Written beside the target and renamed, so a failed pack leaves no half archive.
    const fs::path partial = fs::path(out).concat(".partial");
    auto writer = Writer::open(partial);
    if (!writer) return std::unexpected(writer.error());
    // The directory the argument names, also when the argument is a link to it.
    auto written = writer->add(app, top, time, true);
    for (std::size_t i = 0; i < paths->size() && written; ++i) {
        written = writer->add(app / (*paths)[i], names[i + 1], time);
    }
    if (written) written = writer->close();
    if (!written) {
        (void)platform::remove_tree(partial);
        return std::unexpected(written.error());
    }
    std::error_code error;
    fs::rename(partial, out, error);
    if (error) return std::unexpected(fmt::format("cannot write {}: {}", out.string(), error.message()));
    return program->version;
}

}  // namespace tamsel::release
