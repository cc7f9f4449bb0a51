// @brief Checking a published release as the program would install it, one step per line.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "updater/check/check.hpp"

namespace tamsel::release {

// Asks the endpoints of `settings` as a program of `running` version built
// for `target` would, then downloads, verifies, unpacks into a temporary
// directory, applies the completeness rule and checks, as the installer
// does, that the program inside is the announced version for `target`'s
// machine. A delta listed for `running` is checked too when `installed` is
// that release's application directory: fetched, verified and applied as the
// program would, it must rebuild exactly what the archive holds. Writes one
// line per step to `out`; true only when the program would install the release.
bool check_release(const updater::UpdaterSettings& settings, const semver::Version& running,
                   const updater::Target& target, std::ostream& out,
                   const std::optional<std::filesystem::path>& installed = std::nullopt);

}  // namespace tamsel::release
