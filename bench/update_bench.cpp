// update_bench ENDPOINT PUBLIC_KEY_FILE APP_DIRECTORY: one whole update as the
// background task runs it (check, download, verification, installation);
// prints the seconds it took and the process's peak resident memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/base64.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"

int main(int argc, char** argv) {
    using namespace tamsel::updater;
    if (argc != 4) return 2;
    std::ifstream key(argv[2], std::ios::binary);
    std::stringstream key_text;
    key_text << key.rdbuf();

    const auto started = std::chrono::steady_clock::now();
    UpdaterSettings settings;
    settings.endpoints.push_back(*tamsel::url::Url::parse(argv[1]));
    settings.pubkey = encode_base64(key_text.str());
    auto checker = make_checker(settings, *Version::parse("0.1.0"), std::filesystem::path(argv[3]) / "tamsel_desktop");
    auto fail = [](const UpdateError& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    };
    if (!checker) return fail(checker.error());
    auto found = check_for_update(*checker);
    if (!found) return fail(found.error());
    if (!*found) return fail(UpdateError::release_not_found());
    auto archive = download_archive(**found, {}, {});
    if (!archive) return fail(archive.error());
    InstallOps ops;
    if (auto installed = install_update(**found, *archive, ops); !installed) return fail(installed.error());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
    return 0;
}
