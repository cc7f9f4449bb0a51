// @brief Checking a published release as the program would install it, one step per line.
#pragma once

#include <ostream>

#include "updater/check.hpp"

namespace tamsel::release {

// Asks the endpoints of `settings` as a program of `running` version built
// for `target` would, then downloads, verifies, unpacks into a temporary
// directory, applies the completeness rule and checks, as the installer
// does, that the program inside is the announced version for `target`'s machine. Writes one line per step to `out`;
// true only when the program would install the release.
bool check_release(const updater::UpdaterSettings& settings, const semver::Version& running,
                   const updater::Target& target, std::ostream& out);

}  // namespace tamsel::release
