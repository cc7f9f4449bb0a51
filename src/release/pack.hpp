// @brief Packing an application directory into a release archive the updater accepts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "updater/install/program.hpp"

namespace tamsel::release {

// The program of the application directory `app`: its version and the
// machine it is built for; the error says what the directory lacks.
std::expected<updater::ProgramInfo, std::string> application_program(const std::filesystem::path& app);

// Packs the application directory `app` into `out`, a gzip-compressed tar
// with one top folder named `top`: the mark and the program first, then
// everything else by name, owners and groups dropped, and every time set to
// `time` when given (SOURCE_DATE_EPOCH), so that one tree always gives the
// same bytes. A link given as `app` is followed; links inside are packed as
// links. Refuses a directory that is not a complete application, and any
// name the installer would refuse, and yields the version its program carries.
std::expected<std::string, std::string> pack(const std::filesystem::path& app, const std::filesystem::path& out,
                                             const std::string& top, std::optional<std::int64_t> time);

}  // namespace tamsel::release
