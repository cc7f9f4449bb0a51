/*
 * Rebuilds the announced release's tree from a delta. It downloads the delta bytes, then re-packs
 * the installed bundle into a canonical tree to use as the base. It checks the delta's signature
 * against the running version, the platform and the base's digest, and only then applies it. Each
 * step returns its own error at once, so apply_delta only ever sees bytes whose signature has
 * passed.
 */
#include "updater/update/delta_update.hpp"

#include "updater/fetch/download.hpp"
#include "updater/install/delta.hpp"
#include "updater/install/tree_archive.hpp"
#include "updater/trust/delta_trust.hpp"

namespace tamsel::updater {

std::expected<std::vector<unsigned char>, UpdateError> rebuild_from_delta(const PendingUpdate& update) {
    if (!update.delta) return std::unexpected(UpdateError::io("the manifest lists no delta from this release"));
    const DeltaEntry& delta = *update.delta;

    auto bytes = download_unverified(update, delta.url);
    if (!bytes) return std::unexpected(bytes.error());
    // The base: what is installed, as the publisher's tool saw the release it came from.
    auto base = canonical_tree(update.bundle_path, update.program);
    if (!base) return std::unexpected(UpdateError::io("the delta does not apply here: " + base.error()));
    auto promise = verify_delta(*bytes, delta.signature, update.verification(),
                                {update.running_version, update.platform, tree_digest(*base)}, archive_size_limit);
    if (!promise) return std::unexpected(promise.error());
    auto tree = apply_delta(*base, *bytes, promise->tree_size);
    if (!tree) return std::unexpected(tree.error());
    // apply_delta is only told the promised size, so a tree with the right size but different
    // content is still caught here and reported as a bad signature.
    if (tree_digest(*tree) != promise->tree_digest) {
        return std::unexpected(UpdateError::signature_invalid().with_detail("the tree the delta rebuilt"));
    }
    return tree;
}

}  // namespace tamsel::updater
