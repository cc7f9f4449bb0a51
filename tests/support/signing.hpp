// A minisign key pair made by the real minisign tool for one test, files
// signed with it, and the base64 texts the configuration and manifests carry.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "updater/trust/base64.hpp"

namespace tamsel::fakes {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool minisign_available() { return platform::find_on_path("minisign").has_value(); }

// Runs the real minisign with `arguments`; a test cannot go on without it.
inline void run_minisign(std::vector<std::string> arguments) {
    auto minisign = platform::find_on_path("minisign");
    if (!minisign) std::abort();
    arguments.insert(arguments.begin(), minisign->string());
    if (platform::run_and_wait(arguments) != 0) std::abort();
}

class SigningKey {
public:
    SigningKey() { run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}); }

    // The public key as the configuration holds it.
    std::string public_key() const { return updater::encode_base64(read_file(dir_ / "key.pub")); }

    // The .minisig text for `file`; prehashed unless `legacy`.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const std::filesystem::path signature = dir_ / "last.sig";
        std::vector<std::string> arguments = {"-S",
                                              "-s",
                                              (dir_ / "key.sec").string(),
                                              "-m",
                                              file.string(),
                                              "-t",
                                              trusted_comment,
                                              "-x",
                                              signature.string()};
        if (legacy) arguments.push_back("-l");
        run_minisign(std::move(arguments));
        return read_file(signature);
    }

    std::filesystem::path secret_key_file() const { return dir_ / "key.sec"; }

private:
    tamsel::platform::TemporaryDirectory dir_ = tamsel::fakes::scratch_directory();
};

}  // namespace tamsel::fakes
