#include "lib/background_update.hpp"

#include "lib/updater_service.hpp"
#include "updater/bundle.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"

namespace tamsel::lib {

void update_in_background(shell::AppHandle app) {
    const auto* state = app->try_state<UpdaterState>();
    if (state == nullptr) return;
    auto checker =
        updater::make_checker(state->settings, app->context().package_info.version, updater::starting_executable());
    if (!checker) return;
    auto found = updater::check_for_update(*checker);
    if (!found || !*found) return;
    const updater::PendingUpdate& update = **found;

    auto archive = updater::download_archive(
        update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!archive) return;
    updater::InstallOps ops;
    (void)updater::install_update(update, *archive, ops);
}

}  // namespace tamsel::lib
