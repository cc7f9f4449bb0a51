#include "lib/background_update.hpp"

#include <exception>

#include "lib/self_install.hpp"
#include "lib/updater_service.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "updater/install/bundle.hpp"
#include "updater/check/check.hpp"
#include "updater/fetch/download.hpp"
#include "updater/install/install.hpp"
#include "updater/update/delta_update.hpp"

namespace tamsel::lib {
namespace {

// Dropped, as nothing after start-up reaches the user; written to the
// diagnostics when TAMSEL_LOG asks for them.
void drop(std::string_view stage, const updater::UpdateError& error) {
    log::error("update {}: {}", stage, error.describe());
}

void install(const updater::PendingUpdate& update, std::span<const unsigned char> release,
             updater::Compression compression, updater::InstallOps& ops, std::string_view how) {
    if (auto installed = updater::install_update(update.install_target(), release, ops, compression); !installed) {
        return drop("installation failed", installed.error());
    }
    log::debug("installed {} in {}{}{}", update.version, update.bundle_path.string(), how.empty() ? "" : " ", how);
}

void check_download_install(const shell::AppHandle& app) {
    // The release an earlier run installed brings its own desktop files.
    if (auto copy = running_copy()) keep_registration_current(*copy);

    const auto* state = app->try_state<UpdaterState>();
    if (state == nullptr) return;
    // The install's number for staged rollouts, and what endpoints answered last time.
    const std::string& identifier = app->config().identifier;
    updater::CheckPlaces places;
    if (auto data = platform::user_data_directory()) places.data = *data / identifier;
    if (auto cache = platform::user_cache_directory()) places.cache = *cache / identifier;
    auto checker = updater::make_checker(state->settings, app->context().package_info.version,
                                         updater::starting_executable(), std::move(places));
    if (!checker && checker.error().kind() == updater::UpdateError::Kind::not_an_app_directory) {
        // A package manager's files, or a copy: not ours to replace, and no question to ask.
        log::debug("no update check: {}", checker.error().message());
        return;
    }
    if (!checker) return drop("not set up", checker.error());

    updater::InstallOps ops;
    for (const auto& removed : updater::remove_leftover_work_directories(checker->bundle_path, ops)) {
        log::debug("removed the leftover work directory {}", removed.string());
    }

    auto found = updater::check_for_update(*checker);
    if (!found) return drop("check failed", found.error());
    const std::optional<updater::PendingUpdate>& offered = *found;
    if (!offered) return;
    const updater::PendingUpdate& update = *offered;

    // A delta that cannot be fetched, trusted or applied leaves the whole
    // archive; a failed installation ends the update, as for the archive.
    if (update.delta) {
        auto tree = updater::rebuild_from_delta(update);
        if (tree) return install(update, *tree, updater::Compression::none, ops, "from a delta");
        log::debug("not updating from the delta, so from the whole release: {}", tree.error().describe());
    }
    auto archive = updater::download_archive(
        update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!archive) return drop("download failed", archive.error());
    install(update, *archive, updater::Compression::gzip, ops, "");
}

}  // namespace

void update_in_background(const shell::AppHandle& app) {
    // Whatever goes wrong here ends this task, never the window.
    try {
        check_download_install(app);
    } catch (const std::exception& error) {
        log::error("update stopped: {}", error.what());
    } catch (...) {
        log::error("update stopped by an unknown exception");
    }
}

}  // namespace tamsel::lib
