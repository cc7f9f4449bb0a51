// The system's side of installation on POSIX systems; what differs between
// Linux and macOS lives in the platform layer and install_ops_<system>.cpp.
#include <sys/stat.h>

#include <cstdio>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "updater/install/install.hpp"

namespace tamsel::updater {

std::error_code InstallOps::exchange(const std::filesystem::path& from, const std::filesystem::path& to) {
    return platform::exchange_paths(from, to);
}

std::error_code InstallOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
    return {};
}

void InstallOps::touch(const std::filesystem::path& path) {
    if (auto touch = platform::find_on_path("touch")) (void)platform::run_and_wait({touch->string(), path.string()});
}

std::optional<std::filesystem::path> InstallOps::temp_directory() { return platform::temp_directory(); }

std::optional<std::filesystem::path> InstallOps::home_directory() { return platform::home_directory(); }

}  // namespace tamsel::updater
