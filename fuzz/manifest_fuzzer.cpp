// The JSON reader, the release-manifest reader and the settings reader never
// crash on any input, and refuse with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_reader.hpp"
#include "updater/check/manifest.hpp"
#include "updater/check/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel::updater;
    auto document = tamsel::json::parse({reinterpret_cast<const char*>(data), size});
    if (!document) return 0;
    if (auto release = read_release(document->value, document->duplicates)) {
        (void)choose_entry(*release, {"linux-x86_64-app", "linux-x86_64"});
    } else if (release.error().message().empty()) {
        std::abort();
    }
    auto settings = read_settings(document->value, document->duplicates);
    if (settings) {
        (void)check_transport(*settings);
    } else if (settings.error().message().empty()) {
        std::abort();
    }
    return 0;
}
