/*
 * Rebuilds a new release from a delta and installs it. `rebuild_from_delta` first checks that the
 * base digest in the delta signature's trusted comment matches the installed tree, and only then
 * downloads the delta and applies it. It releases the inputs, then verifies the rebuilt tree's
 * signature and its from-version and platform fields. `install_from_delta` passes the tree to
 * `replace_application`, whose callback unpacks it and checks the unpacked program.
 */
#include "updater/delta_update.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "build_info.hpp"
#include "log/log.hpp"
#include "updater/app_directory.hpp"
#include "updater/delta.hpp"
#include "updater/download.hpp"
#include "updater/minisign.hpp"
#include "updater/program.hpp"
#include "updater/tree_archive.hpp"
#include "updater/unpack.hpp"

namespace tamsel::updater {
namespace {

// Every failure here becomes an I/O error with this prefix.
UpdateError unusable(std::string why) { return UpdateError::io("the delta does not apply here: " + std::move(why)); }

// A field the trusted comment must carry with exactly this value.
std::expected<void, UpdateError> bound(std::string_view comment, std::string_view label, std::string_view expected) {
    auto value = minisign::trusted_field(comment, label);
    // A field that is missing is reported as "(nothing)".
    if (!value || *value != expected) {
        return std::unexpected(unusable(
            fmt::format("its signature binds {} `{}`, not `{}`", label, value.value_or("(nothing)"), expected)));
    }
    return {};
}

}  // namespace

std::string tree_digest(std::span<const unsigned char> canonical) {
    std::array<unsigned char, 32> digest{};
    (void)minisign::crypto_ready();
    // Unkeyed 32-byte BLAKE2b, which gives 64 hex characters.
    crypto_generichash(digest.data(), digest.size(), canonical.data(), canonical.size(), nullptr, 0);
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

std::expected<std::vector<unsigned char>, UpdateError> rebuild_from_delta(const PendingUpdate& update) {
    if (!update.delta) return std::unexpected(unusable("the manifest lists none for this release"));
    const DeltaEntry& delta = *update.delta;

    // The base: what is installed, as the publisher's tool saw the release it came from.
    auto base = canonical_tree(update.bundle_path, update.program);
    if (!base) return std::unexpected(unusable(base.error()));
    // Here the comment is read only to pick the base. The signature is checked against the rebuilt
    // tree further down, by `verify_signature`.
    auto signature = minisign::decode_file(delta.signature);
    auto parsed = signature ? minisign::parse_signature(*signature) : std::unexpected(signature.error());
    if (!parsed) return std::unexpected(parsed.error());
    // Any mismatch is reported with this message rather than the digests.
    if (auto same = bound(parsed->trusted_comment, delta_base_field, tree_digest(*base)); !same) {
        return std::unexpected(unusable("the installed directory is not the release it was made from"));
    }

    // Nothing is downloaded until the base matches.
    auto bytes = download_unverified(update, delta.url);
    if (!bytes) return std::unexpected(bytes.error());
    auto tree = apply_delta(*base, *bytes, archive_size_limit);
    if (!tree) return std::unexpected(tree.error());
    // Frees the base and the delta before verification, so that only the rebuilt tree stays in
    // memory.
    base->clear();
    base->shrink_to_fit();
    bytes->clear();
    bytes->shrink_to_fit();

    auto comment = verify_signature(*tree, delta.signature, update);
    if (!comment) return std::unexpected(comment.error());
    // The from-version and platform fields are checked only after the signature over the tree has
    // verified.
    if (auto ok = bound(*comment, delta_from_field, update.running_version); !ok) return std::unexpected(ok.error());
    if (auto ok = bound(*comment, delta_platform_field, update.platform); !ok) return std::unexpected(ok.error());
    return tree;
}

std::expected<void, UpdateError> install_from_delta(const PendingUpdate& update, InstallOps& ops) {
    auto tree = rebuild_from_delta(update);
    if (!tree) return std::unexpected(tree.error());
    return replace_application(
        update.bundle_path,
        [&](const std::filesystem::path& unpacked) -> std::expected<void, UpdateError> {
            // The rebuilt tree is unpacked without a decompression step.
            if (auto ok = unpack_archive(*tree, unpacked, Compression::none); !ok) return ok;
            if (auto ok = check_application(unpacked, update.program); !ok) return ok;
            // The unpacked program must report the announced version and this build's
            // architecture.
            return check_program(unpacked / update.program, update.version, build_info::arch_word);
        },
        ops);
}

}  // namespace tamsel::updater
