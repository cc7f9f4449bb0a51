// A minisign key pair made by the real minisign tool for one test, files
// signed with it, and the base64 texts the configuration and manifests carry.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "updater/base64.hpp"
#include "updater/privileged_script.hpp"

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

// Quoting for commands the tests run through the shell: the updater's own.
inline std::string shell_quoted(std::string_view text) { return updater::shell_word(text); }

inline bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

class SigningKey {
public:
    SigningKey() {
        const std::string command = "minisign -G -W -p " + shell_quoted((dir_ / "key.pub").string()) + " -s " +
                                    shell_quoted((dir_ / "key.sec").string()) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::abort();
    }

    // The public key as the configuration holds it.
    std::string public_key() const { return updater::encode_base64(read_file(dir_ / "key.pub")); }

    // The .minisig text for `file`; prehashed unless `legacy`.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const std::filesystem::path signature = dir_ / "last.sig";
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                    shell_quoted((dir_ / "key.sec").string()) + " -m " + shell_quoted(file.string()) + " -t " +
                                    shell_quoted(trusted_comment) + " -x " + shell_quoted(signature.string()) +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::abort();
        return read_file(signature);
    }

    std::filesystem::path secret_key_file() const { return dir_ / "key.sec"; }

private:
    tamsel::platform::TemporaryDirectory dir_ = tamsel::fakes::scratch_directory();
};

}  // namespace tamsel::fakes
