// @brief Installing a verified archive in place of the installed application.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "updater/check.hpp"
#include "updater/update_error.hpp"

namespace tamsel::updater {

// The file our packaging puts in a Linux application directory; only a
// directory that holds it may be replaced.
inline constexpr std::string_view application_directory_mark = "tamsel-app-dir";

// The operating-system operations installation needs. The defaults are the
// system's; tests override single operations to produce faults.
class InstallOps {
public:
    virtual ~InstallOps() = default;
    // Swaps the two directory entries atomically.
    virtual std::error_code exchange(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Moves `new_app` to `app` as the administrator, keeping the old app at `backup` until done.
    virtual std::expected<void, std::string> privileged_replace(const std::filesystem::path& new_app,
                                                                const std::filesystem::path& app,
                                                                const std::filesystem::path& backup);
    // Runs "touch" on the path and ignores the outcome.
    virtual void touch(const std::filesystem::path& path);
    virtual std::optional<std::filesystem::path> temp_directory();
    virtual std::optional<std::filesystem::path> home_directory();
    // Whether `bundle` is a self-contained application that may be replaced whole.
    virtual bool is_application_directory(const std::filesystem::path& bundle);
};

// Unpacks `archive` beside the installed application and puts it in its
// place: an atomic exchange where the volume allows, else two moves with the
// old application restored on failure, else (without permission) the
// privileged replacement. When neither replacing nor restoring works, the old
// application is kept under a visible name that the error gives.
std::expected<void, UpdateError> install_update(const PendingUpdate& update, std::span<const unsigned char> archive,
                                                InstallOps& ops);

// "Tamsel (previous version).app" for ".../Tamsel.app".
std::filesystem::path kept_backup_name(const std::filesystem::path& bundle);

}  // namespace tamsel::updater
