#include "lib/background_update.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "lib/check_schedule.hpp"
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

// Rounds of checking, one at a time, each against the newest release on disk.
class Rounds {
public:
    Rounds(semver::Version running, std::function<void(const std::string&)> on_installed)
        : on_disk_(std::move(running)), on_installed_(std::move(on_installed)) {}

    // Starts a round on a worker thread, unless one runs or checking ended.
    void start(const std::shared_ptr<Rounds>& self, const shell::AppHandle& app, bool first) {
        if (ended_ || running_.exchange(true)) return;
        // Named, so that listings, and tests, see a round run.
        app->spawn([self, app, first] {
            // Whatever goes wrong here ends this round, never the window.
            try {
                self->run(app, first);
            } catch (const std::exception& error) {
                log::error("update stopped: {}", error.what());
            } catch (...) {
                log::error("update stopped by an unknown exception");
            }
            self->running_ = false;
        }, "tamsel-update");
    }

    bool ended() const { return ended_; }

private:
    void run(const shell::AppHandle& app, bool first);
    void install(const shell::AppHandle& app, const updater::PendingUpdate& update,
                 std::span<const unsigned char> release, updater::Compression compression, updater::InstallOps& ops,
                 std::string_view how);

    semver::Version on_disk() {
        std::scoped_lock lock(mutex_);
        return on_disk_;
    }

    std::atomic<bool> running_ = false;
    std::atomic<bool> ended_ = false;  // nothing here will ever be ours to update
    std::mutex mutex_;
    semver::Version on_disk_;
    std::function<void(const std::string&)> on_installed_;  // main thread
};

void Rounds::install(const shell::AppHandle& app, const updater::PendingUpdate& update,
                     std::span<const unsigned char> release, updater::Compression compression,
                     updater::InstallOps& ops, std::string_view how) {
    if (auto installed = updater::install_update(update.install_target(), release, ops, compression); !installed) {
        return drop("installation failed", installed.error());
    }
    log::debug("installed {} in {}{}{}", update.version, update.bundle_path.string(), how.empty() ? "" : " ", how);
    if (auto version = semver::Version::parse(update.version)) {
        std::scoped_lock lock(mutex_);
        on_disk_ = std::move(*version);
    }
    (void)app->run_on_main_thread([version = update.version, on_installed = on_installed_] {
        if (on_installed) on_installed(version);
    });
}

void Rounds::run(const shell::AppHandle& app, bool first) {
    // The release an earlier run installed brings its own desktop files.
    if (first) {
        if (auto copy = running_copy()) keep_registration_current(*copy);
    }

    const auto* state = app->try_state<UpdaterState>();
    if (state == nullptr) {
        ended_ = true;
        return;
    }
    // The install's number for staged rollouts, and what endpoints answered last time.
    const std::string& identifier = app->config().identifier;
    updater::CheckPlaces places;
    if (auto data = platform::user_data_directory()) places.data = *data / identifier;
    if (auto cache = platform::user_cache_directory()) places.cache = *cache / identifier;
    auto checker =
        updater::make_checker(state->settings, on_disk(), updater::starting_executable(), std::move(places));
    if (!checker && checker.error().kind() == updater::UpdateError::Kind::not_an_app_directory) {
        // A package manager's files, or a copy: not ours to replace, and no question to ask.
        log::debug("no update check: {}", checker.error().message());
        ended_ = true;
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
        if (tree) return install(app, update, *tree, updater::Compression::none, ops, "from a delta");
        log::debug("not updating from the delta, so from the whole release: {}", tree.error().describe());
    }
    auto archive = updater::download_archive(
        update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!archive) return drop("download failed", archive.error());
    install(app, update, *archive, updater::Compression::gzip, ops, "");
}

}  // namespace

void start_background_updates(const shell::AppHandle& app,
                              std::function<void(const std::string& version)> on_installed) {
    auto rounds = std::make_shared<Rounds>(app->context().package_info.version, std::move(on_installed));
    rounds->start(rounds, app, true);

    const auto* state = app->try_state<UpdaterState>();
    if (state == nullptr || !state->settings.check_interval) return;
    auto schedule = std::make_shared<CheckSchedule>(*state->settings.check_interval, CheckSchedule::Clock::now(),
                                                    random_spread());
    app->repeat(schedule->tick(), [rounds, schedule](const shell::AppHandle& handle) {
        const auto now = CheckSchedule::Clock::now();
        if (rounds->ended() || !schedule->due(now)) return;
        schedule->checked(now, random_spread());
        rounds->start(rounds, handle, false);
    });
}

}  // namespace tamsel::lib
