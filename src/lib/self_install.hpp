// @brief The program installs its own application directory for the user, registers it with the desktop, and removes it again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/install/install.hpp"

namespace tamsel::lib {

// The running copy: its application directory and its program's file name.
struct RunningCopy {
    std::filesystem::path directory;
    std::filesystem::path program;
};

// The copy the process started from, when it is an application directory.
std::expected<RunningCopy, std::string> running_copy();

// Copies `copy` to `target` (default ~/.local/opt/<identifier>) and registers
// it for the user. A target that holds a Tamsel, older or newer, is replaced
// in one atomic step; an absent or empty one is filled. A link, a file, or a
// directory of anything else is refused, and nothing changes. Yields what to
// tell the user.
std::expected<std::string, std::string> install_copy(const RunningCopy& copy,
                                                     const std::optional<std::filesystem::path>& target,
                                                     std::string_view identifier, std::string_view name,
                                                     updater::InstallOps& ops);

// Removes the installed `copy` and its registration (when it registered the
// entry), and with `purge` the web data kept for `identifier`. A directory
// without the mark is not a Tamsel and is left as it is.
std::expected<std::string, std::string> uninstall_copy(const RunningCopy& copy, std::string_view identifier,
                                                       std::string_view name, bool purge);

// After an update, the running release's entry, icons and metainfo replace
// those registered by the one before, when this copy registered them.
void keep_registration_current(const RunningCopy& copy);

}  // namespace tamsel::lib
