/*
 * Writes a file so that it appears complete or not at all. The bytes go to a new file at
 * PATH.partial, created with the requested mode, written in full, synced and closed, and the file
 * is then renamed over PATH. Each failure after creation removes the partial file and reports
 * errno.
 */
#include "release/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.hpp"

namespace tamsel::release {

std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode) {
    const std::filesystem::path partial = std::filesystem::path(path).concat(".partial");
    // O_EXCL turns an existing .partial into an error instead of truncating it, and O_NOFOLLOW
    // refuses a symbolic link at that name.
    platform::FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        // A leftover .partial is not removed, because another run may still own it.
        if (errno == EEXIST) {
            return std::unexpected(fmt::format(
                "{} exists already: another run is writing it, or one was stopped; remove it if none is running",
                partial.string()));
        }
        return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
    // The message is formatted before unlink, because unlink can overwrite errno.
    auto failed = [&](std::string_view what) {
        const std::string message = fmt::format("cannot {} {}: {}", what, partial.string(), std::strerror(errno));
        ::unlink(partial.c_str());
        return std::unexpected(message);
    };
    // The umask may have taken bits away; the mode is exactly what was asked for.
    if (::fchmod(file.get(), mode) != 0) return failed("set the mode of");
    // write may accept fewer bytes than given, so the loop advances by what was written; EINTR
    // retries the same bytes.
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failed("write");
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.get()) != 0) return failed("write");
    // release() hands the descriptor to close so that close's own error is checked and the wrapper
    // does not close it again.
    if (::close(file.release()) != 0) return failed("write");
    // The partial file sits beside the target, so rename replaces PATH in one step.
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        const std::string message = fmt::format("cannot write {}: {}", path.string(), std::strerror(errno));
        ::unlink(partial.c_str());
        return std::unexpected(message);
    }
    return {};
}

}  // namespace tamsel::release
