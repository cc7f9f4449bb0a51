// fleet_bench: many simulated installs against one release server, through
// the program's own check, download and delta code.
//   fleet_bench checks ENDPOINT INSTALLS CONCURRENCY STATE_ROOT RUNNING
//       every install checks once, keeping what it learns under STATE_ROOT/N
//   fleet_bench updates ENDPOINT PUBLIC_KEY INSTALLS CONCURRENCY INSTALLED full|delta
//       every install (running 0.1.0, installed as INSTALLED) fetches and
//       verifies the release, whole or rebuilt from its delta
//   fleet_bench rollout PERCENT INSTALLS
//       how many installs of random numbers are in a share
// Prints the seconds taken, the count, and the peak resident memory in KiB.
#include <sodium.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "updater/trust/base64.hpp"
#include "updater/check/check.hpp"
#include "updater/update/delta_update.hpp"
#include "updater/fetch/download.hpp"
#include "updater/check/rollout.hpp"

namespace {

using namespace tamsel::updater;
using tamsel::semver::Version;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `work(i)` for i in [0, count) on `threads` threads; yields the failures.
template <typename Work>
int across(int count, int threads, Work work) {
    std::atomic<int> next = 0, failures = 0;
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;) {
                if (!work(i)) ++failures;
            }
        });
    }
    pool.clear();
    return failures;
}

UpdateChecker checker_for(const char* endpoint, const std::string& pubkey, const char* running, CheckPlaces places,
                          const fs::path& installed) {
    UpdaterSettings settings;
    settings.endpoints.push_back(*tamsel::url::Url::parse(endpoint));
    settings.pubkey = pubkey;
    return *make_checker(settings, *Version::parse(running), installed / "tamsel_desktop", std::move(places),
                         Target{"linux", "x86_64", "app"});
}

void report(Clock::time_point started, int count, int failures) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %d %d %ld\n", std::chrono::duration<double>(Clock::now() - started).count(), count, failures,
                usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto started = Clock::now();
    if (mode == "checks" && argc == 7) {
        const int installs = std::atoi(argv[3]);
        const fs::path root = argv[5];
        // The check needs an installed application; one empty one stands for all.
        fs::create_directories(root / "app");
        std::ofstream(root / "app" / "tamsel-app-dir").put('\n');
        const int failures = across(installs, std::atoi(argv[4]), [&](int i) {
            const fs::path own = root / std::to_string(i);
            auto checker = checker_for(argv[2], "unused", argv[6], {.data = own, .cache = own}, root / "app");
            auto found = check_for_update(checker);
            return found && !found->has_value();
        });
        report(started, installs, failures);
        return 0;
    }
    if (mode == "updates" && argc == 8) {
        const std::string pubkey = encode_base64(read(argv[3]));
        const bool delta = std::string(argv[7]) == "delta";
        const int installs = std::atoi(argv[4]);
        const int failures = across(installs, std::atoi(argv[5]), [&](int) {
            auto found = check_for_update(checker_for(argv[2], pubkey, "0.1.0", {}, argv[6]));
            if (!found || !*found) return false;
            if (delta) return rebuild_from_delta(**found).has_value();
            return download_archive(**found, {}, {}).has_value();
        });
        report(started, installs, failures);
        return 0;
    }
    if (mode == "rollout" && argc == 4) {
        if (sodium_init() < 0) return 1;
        const int percent = std::atoi(argv[2]), installs = std::atoi(argv[3]);
        int taken = 0;
        for (int i = 0; i < installs; ++i) {
            std::uint64_t id = 0;
            randombytes_buf(&id, sizeof id);
            taken += in_rollout(id, "0.2.0", percent);
        }
        report(started, taken, 0);
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of fleet_bench.cpp\n");
    return 2;
}
