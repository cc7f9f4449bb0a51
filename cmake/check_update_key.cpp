// Run by the build before it embeds a configuration document: an updater key
// that is no minisign public key would refuse every release, so such a
// document stops the build. The check is the updater's own reading of the key.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "updater/trust/minisign.hpp"

namespace {

using namespace tamsel;

// Why `pubkey` is no minisign public key, or nothing when it is one.
std::optional<std::string> key_problem(const json::Json& pubkey) {
    if (!pubkey.is_string()) return "it is not a string";
    auto file = updater::minisign::decode_file(pubkey.get_ref<const std::string&>());
    if (!file) return file.error().message();
    if (auto key = updater::minisign::parse_public_key(*file); !key) return key.error().message();
    return std::nullopt;
}

std::optional<std::string> document_problem(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return text.error();
    auto document = json::parse(*text);
    if (!document) return document.error();
    // Only a document that configures the updater needs a key.
    const json::Json* settings = &document->value;
    for (const char* member : {"plugins", "updater"}) {
        if (!settings->is_object() || !settings->contains(member)) return std::nullopt;
        settings = &(*settings)[member];
    }
    auto problem = key_problem(settings->is_object() ? settings->value("pubkey", json::Json()) : json::Json());
    if (!problem) return std::nullopt;
    return "plugins.updater.pubkey is not a minisign public key: " + *problem;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fputs("usage: check_update_key CONFIGURATION\n", stderr);
        return 2;
    }
    try {
        if (auto problem = document_problem(argv[1])) {
            (void)std::fprintf(stderr, "%s: %s\n", argv[1], problem->c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
