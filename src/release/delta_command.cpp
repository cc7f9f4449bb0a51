/*
 * Builds a signed delta between two published release archives. Each archive is read into memory,
 * unpacked into its own scratch directory the way the installer unpacks it, and reduced by
 * canonical_tree to one byte string, with the version taken from the program found in the tree.
 * make_delta_files diffs the two strings and signs the delta's prehash with a trusted comment that
 * binds both versions, the platform and both trees. It then writes the delta and its signature
 * beside the newer archive.
 */
#include "release/delta_command.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "release/pack.hpp"
#include "release/sign.hpp"
#include "release/bsdiff.hpp"
#include "updater/trust/delta_trust.hpp"
#include "updater/install/tree_archive.hpp"
#include "updater/install/unpack.hpp"

namespace tamsel::release {
namespace {

namespace fs = std::filesystem;

// The version of the program inside an archive and the bytes of its unpacked tree in canonical
// form, which feed both the diff and the tree digests.
struct Release {
    std::string version;
    std::vector<unsigned char> canonical;
};

// An archive's canonical tree, as an install of it would give it.
std::expected<Release, std::string> release_of(const fs::path& archive) {
    auto text = platform::read_file(archive);
    if (!text) return std::unexpected(text.error());
    auto scratch = platform::TemporaryDirectory::create("tamsel-delta-");
    if (!scratch) return std::unexpected("cannot create a temporary directory: " + scratch.error().message());
    const fs::path tree = scratch->path() / "app";
    fs::create_directory(tree);
    auto unpacked = updater::unpack_archive({reinterpret_cast<const unsigned char*>(text->data()), text->size()}, tree);
    if (!unpacked) return std::unexpected(fmt::format("{}: {}", archive.string(), unpacked.error().describe()));
    fs::permissions(tree, fs::perms(0755));  // as the installer leaves it
    auto program = application_program(tree);
    if (!program) return std::unexpected(fmt::format("{}: {}", archive.string(), program.error()));
    auto canonical = updater::canonical_tree(tree, program_file);
    if (!canonical) return std::unexpected(canonical.error());
    return Release{program->version, std::move(*canonical)};
}

// Strips one of the two archive suffixes: "App-1.3.0.tar.gz" gives "App-1.3.0", while any other
// name, such as "App.zip", is kept whole, suffix and all.
std::string without_archive_suffix(const fs::path& archive) {
    std::string name = archive.filename().string();
    for (std::string_view suffix : {".tar.gz", ".tgz"}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace

std::expected<DeltaFiles, std::string> make_delta_files(const fs::path& from, const fs::path& to, const SecretKey& key,
                                                        std::string_view platform, std::int64_t timestamp) {
    auto base = release_of(from);
    if (!base) return std::unexpected(base.error());
    auto target = release_of(to);
    if (!target) return std::unexpected(target.error());
    auto delta = make_delta(base->canonical, target->canonical);
    if (!delta) return std::unexpected(delta.error());

    DeltaFiles files;
    // With `to` named "App-1.3.0.tar.gz" and a base at version 1.2.0, the delta is
    // "App-1.3.0.from-1.2.0.delta" in `to`'s directory, and the signature is that path plus
    // ".sig".
    files.delta = to.parent_path() / fmt::format("{}.from-{}.delta", without_archive_suffix(to), base->version);
    files.signature = fs::path(files.delta).concat(".sig");
    // The whole delta is hashed once here, and only the finished digest goes to sign_digest.
    updater::minisign::PrehashState prehash;
    prehash.update(*delta);
    // Binds the delta to one base version, one platform key and the exact base and target trees.
    // The size is the length in bytes of the target's canonical tree, not of the archive.
    const TrustedField bindings[] = {
        {updater::delta_from_field, base->version},
        {updater::delta_platform_field, std::string(platform)},
        {updater::delta_base_field, updater::tree_digest(base->canonical)},
        {updater::delta_tree_field, updater::tree_digest(target->canonical)},
        {updater::delta_size_field, std::to_string(target->canonical.size())},
    };
    const std::string signature = sign_digest(
        prehash.finish(), key, trusted_comment(timestamp, files.delta.filename().string(), target->version, bindings));
    const std::string_view bytes(reinterpret_cast<const char*>(delta->data()), delta->size());
    if (auto ok = platform::replace_file(files.delta, bytes, 0644); !ok) return std::unexpected(ok.error());
    if (auto ok = platform::replace_file(files.signature, signature, 0644); !ok) return std::unexpected(ok.error());
    files.delta_size = delta->size();
    std::error_code error;
    files.archive_size = fs::file_size(to, error);
    return files;
}

}  // namespace tamsel::release
