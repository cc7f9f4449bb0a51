// @brief An update from a delta against the installed directory: fetched, trusted, then applied.
#pragma once

#include <expected>
#include <vector>

#include "updater/check/check.hpp"
#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// The announced release's canonical tree, rebuilt from the delta that
// `update` lists for the running release: the delta is downloaded, its own
// signature is verified with the compiled-in key, binding the announced and
// the running version, the platform and the installed tree (re-packed
// canonically) as its base, before any of it is decompressed; the tree it
// rebuilds must then have the digest and size that signature names. The
// error says which step failed; nothing is changed by one, and the whole
// archive is the way left.
std::expected<std::vector<unsigned char>, UpdateError> rebuild_from_delta(const PendingUpdate& update);

}  // namespace tamsel::updater
