// @brief Files the release tool writes: whole or not at all, and never open to others before their mode is set.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::release {

// Writes `bytes` to "PATH.partial", created anew with `mode` (O_EXCL and
// O_NOFOLLOW: a leftover or a link put there by someone else is refused, not
// reused), then renames it to `path`. A secret is never in a file that
// another user could have opened first.
std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode);

}  // namespace tamsel::release
