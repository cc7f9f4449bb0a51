/*
 * Walks the program's own update path against a published release and prints one aligned line per
 * step. It stops at the first failure. The order is: endpoints, update check, download and
 * signature, unpacking into a temporary directory, completeness and program checks, and finally
 * the delta when an installed tree is given. Every failure goes through `failed`, which prints the
 * step with its reason and returns false. The result is therefore true only when no FAILED line
 * was printed.
 */
#include "release/check_command.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "platform/files.hpp"
#include "release/sign.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/fetch/download.hpp"
#include "updater/trust/minisign.hpp"
#include "updater/install/program.hpp"
#include "updater/install/tree_archive.hpp"
#include "updater/install/unpack.hpp"
#include "updater/update/delta_update.hpp"

namespace tamsel::release {
namespace {

using updater::UpdateError;

// Errors of these kinds come from fetching. Any other error from download_archive is shown under
// the signature step.
bool is_download_failure(UpdateError::Kind kind) {
    using enum UpdateError::Kind;
    return kind == transport || kind == download_status || kind == too_large;
}

}  // namespace

bool check_release(const updater::UpdaterSettings& settings, const semver::Version& running,
                   const updater::Target& target, std::ostream& out, const std::optional<std::filesystem::path>& installed) {
    // Step names are padded to 12 columns so the results line up.
    auto step = [&out](std::string_view name, std::string_view result) {
        fmt::print(out, "{:<12} {}\n", name, result);
    };
    auto failed = [&](std::string_view name, const std::string& why) {
        step(name, "FAILED: " + why);
        return false;
    };
    // With no endpoints nothing can be asked, and the updater's own message for that case is
    // printed.
    if (settings.endpoints.empty()) return failed("endpoint", UpdateError::no_endpoints().message());
    for (const url::Url& endpoint : settings.endpoints) {
        // Each endpoint is shown as expanded for this running version and target.
        step("endpoint", updater::expand_endpoint(endpoint.href(), running, target));
    }

    // The checker has no headers, bundle path or places, so only the settings, version, target and
    // program file shape the check.
    const updater::UpdateChecker checker{.settings = settings,
                                         .running_version = running,
                                         .target = target,
                                         .headers = {},
                                         .bundle_path = {},
                                         .program = std::string(program_file),
                                         .places = {}};
    auto found = updater::check_for_update(checker);
    if (!found) return failed("manifest", found.error().describe());
    const std::optional<updater::PendingUpdate>& offered = *found;
    // A check that succeeds but offers nothing still fails the run.
    if (!offered) return failed("manifest", fmt::format("no update offered to version {}", running.to_string()));
    const updater::PendingUpdate& update = *offered;
    step("manifest",
         fmt::format("version {}, archive {}{}", update.version, update.download_url.href(),
                     update.rollout < 100 ? fmt::format(", offered to {}% of installs", update.rollout) : ""));

    auto archive = updater::download_archive(update, {}, {});
    if (!archive) {
        return failed(is_download_failure(archive.error().kind()) ? "download" : "signature",
                      archive.error().describe());
    }
    step("download", fmt::format("{} bytes", archive->size()));
    // The program takes a signature without a version unless told otherwise;
    // a release made for it should name one all the same.
    auto sig_file = updater::minisign::decode_file(update.signature);
    // A decode error is carried into the same test, so a signature that cannot be decoded or
    // parsed is reported in the same way as one without a version.
    auto signature = sig_file ? updater::minisign::parse_signature(*sig_file) : std::unexpected(sig_file.error());
    if (!signature || !updater::minisign::signed_version(signature->trusted_comment)) {
        return failed("signature",
                      "verified, but its trusted comment names no version: sign with `tamsel-release sign`");
    }
    step("signature", "verified with the configured public key");

    // From here on the release is unpacked into scratch and read from there.
    auto scratch = platform::TemporaryDirectory::create("tamsel-release-");
    if (!scratch) return failed("archive", "cannot create a temporary directory: " + scratch.error().message());
    if (auto unpacked = updater::unpack_archive(*archive, scratch->path()); !unpacked) {
        return failed("archive", unpacked.error().describe());
    }
    if (auto complete = updater::check_application(scratch->path(), program_file); !complete) {
        return failed("archive", complete.error().describe());
    }
    step("archive", "a complete application");

    // The installer's own check of the program inside.
    if (auto program = updater::check_program(scratch->path() / program_file, update.version, target.arch); !program) {
        // A program of another version or machine stops the run here, before any delta is tried.
        return failed("program", program.error().describe());
    }
    step("program", fmt::format("version {} for {}, as announced", update.version, target.arch));

    // Without an installed directory a listed delta is only reported, and the run can still
    // succeed.
    if (update.delta && !installed) {
        step("delta", fmt::format("listed from {}; --installed DIR (that release, installed) checks it",
                                  update.delta->from.to_string()));
    } else if (update.delta) {
        // A copy of the update pointed at the installed directory, so the delta is applied against
        // that tree.
        updater::PendingUpdate from_installed = update;
        from_installed.bundle_path = *installed;
        auto tree = updater::rebuild_from_delta(from_installed);
        if (!tree) return failed("delta", tree.error().describe());
        std::filesystem::permissions(scratch->path(), std::filesystem::perms(0755));  // as the installer leaves it
        auto whole = updater::canonical_tree(scratch->path(), program_file);
        // The tree rebuilt from the delta must equal the archive's tree exactly. Failing to build
        // the archive's tree counts as a mismatch too.
        if (!whole || *whole != *tree) return failed("delta", "it rebuilds another tree than the archive holds");
        step("delta", fmt::format("from {}: verified, rebuilds the archive's tree ({} bytes)",
                                  update.delta->from.to_string(), tree->size()));
    }
    step("result", "the program would install this release");
    return true;
}

}  // namespace tamsel::release
