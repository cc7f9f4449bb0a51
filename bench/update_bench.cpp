// update_bench ENDPOINT PUBLIC_KEY_FILE APP_DIRECTORY: one whole update as the
// background task runs it (check, download with verification, installation),
// and the same download once more without verification, to show what
// verifying costs. Prints the seconds of the whole update, the seconds it
// would take without verification, and the peak resident memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/trust/base64.hpp"
#include "updater/check/check.hpp"
#include "updater/fetch/download.hpp"
#include "updater/install/install.hpp"

namespace {

using namespace tamsel::updater;
using tamsel::semver::Version;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The same request as the download, the body kept as it arrives into a
// buffer sized as the download sizes its own, nothing checked.
class PlainBody : public ResponseReader {
public:
    bool on_head(const ResponseHead& head) override {
        if (auto length = head.content_length()) body.reserve(*length);
        return head.status >= 200 && head.status <= 299;
    }
    bool on_body(std::span<const char> piece) override {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    }
    std::vector<char> body;
};

int fail(const UpdateError& error) {
    std::fprintf(stderr, "%s\n", error.describe().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::ifstream key(argv[2], std::ios::binary);
    std::stringstream key_text;
    key_text << key.rdbuf();

    auto started = Clock::now();
    UpdaterSettings settings;
    settings.endpoints.push_back(*tamsel::url::Url::parse(argv[1]));
    settings.pubkey = encode_base64(key_text.str());
    auto checker = make_checker(settings, *Version::parse("0.1.0"), std::filesystem::path(argv[3]) / "tamsel_desktop");
    if (!checker) return fail(checker.error());
    auto found = check_for_update(*checker);
    if (!found) return fail(found.error());
    if (!*found) return fail(UpdateError::release_not_found());
    const double check = seconds_since(started);

    started = Clock::now();
    {
        auto client = HttpClient::create((*found)->http);
        PlainBody plain;
        if (!client || !client->get((*found)->download_url, {}, plain)) return 1;
    }
    const double plain_download = seconds_since(started);

    started = Clock::now();
    auto archive = download_archive(**found, {}, {});
    if (!archive) return fail(archive.error());
    const double download = seconds_since(started);

    started = Clock::now();
    InstallOps ops;
    if (auto installed = install_update((*found)->install_target(), *archive, ops); !installed) return fail(installed.error());
    const double install = seconds_since(started);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %.3f %ld\n", check + download + install, check + plain_download + install, usage.ru_maxrss);
    return 0;
}
