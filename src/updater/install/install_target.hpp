// @brief Where a release is installed, and what it must hold to be installed there.
#pragma once

#include <filesystem>
#include <string>

namespace tamsel::updater {

struct InstallTarget {
    std::filesystem::path bundle_path;  // the application directory that is replaced
    std::filesystem::path program;      // relative to it: a release must hold it there
    std::string version;                // the version that program must carry
};

}  // namespace tamsel::updater
