/*
 * Builds a signed flat apt repository in one directory. It copies the packages in, then runs
 * apt-ftparchive and gpg there in a fixed order. Each later step reads what an earlier one wrote:
 * the Packages index must exist before Release lists its digest, and Release must exist before gpg
 * signs it. The first failure ends the call and is returned as text. Every file is written with
 * mode 0644 through platform::replace_file.
 */
#include "release/apt_repo.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/files.hpp"
#include "release/run_tool.hpp"

namespace tamsel::release {
namespace {

namespace fs = std::filesystem;

// Every repository file gets the same mode 0644, readable by all.
std::expected<void, std::string> write(const fs::path& path, std::string_view text) {
    return platform::replace_file(path, text, 0644);
}

}  // namespace

std::expected<void, std::string> make_apt_repository(const fs::path& directory, std::span<const fs::path> packages,
                                                     std::string_view key) {
    // Checked before the directory is created. An empty key is refused, and so is one starting
    // with '-', which gpg's command line could read as an option.
    if (key.empty() || key.starts_with('-')) return std::unexpected(std::string("--key takes a gpg key's id"));
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", directory.string(), error.message()));
    for (const fs::path& package : packages) {
        // A package that is missing gives the same message as one with the wrong extension.
        if (package.extension() != ".deb" || !fs::is_regular_file(package, error)) {
            return std::unexpected(fmt::format("{} is not a Debian package", package.string()));
        }
        auto bytes = platform::read_file(package);
        if (!bytes) return std::unexpected(bytes.error());
        // Each package is copied under its own file name, so a later package with the same name
        // replaces an earlier one.
        if (auto ok = write(directory / package.filename(), *bytes); !ok) return std::unexpected(ok.error());
    }

    // The index and its digests first, so that what is signed is what is served.
    auto index = run_tool("apt-ftparchive", {"packages", "."}, directory);
    if (!index) return std::unexpected(index.error());
    if (auto ok = write(directory / "Packages", *index); !ok) return std::unexpected(ok.error());
    // Signatures from an earlier run are removed before Release is rewritten, so a failed signing
    // step cannot leave one beside a Release it was not made for.
    for (const char* stale : {"Release", "InRelease", "Release.gpg"}) fs::remove(directory / stale, error);
    auto release = run_tool("apt-ftparchive", {"release", "."}, directory);
    if (!release) return std::unexpected(release.error());
    if (auto ok = write(directory / "Release", *release); !ok) return std::unexpected(ok.error());

    const std::string signer(key);
    // Every gpg call shares --batch, --yes (which lets gpg overwrite its output files) and
    // --local-user with the key.
    auto sign = [&](std::initializer_list<std::string> how) {
        std::vector<std::string> arguments{"--batch", "--yes", "--local-user", signer};
        arguments.insert(arguments.end(), how);
        return run_tool("gpg", std::move(arguments), directory);
    };
    // InRelease holds the signature inline and Release.gpg holds a detached one, both over the
    // same Release.
    if (auto signed_inline = sign({"--clearsign", "--output", "InRelease", "Release"}); !signed_inline) {
        return std::unexpected(signed_inline.error());
    }
    if (auto detached = sign({"--armor", "--detach-sign", "--output", "Release.gpg", "Release"}); !detached) {
        return std::unexpected(detached.error());
    }
    auto public_key = run_tool("gpg", {"--batch", "--armor", "--export", signer}, directory);
    if (!public_key) return std::unexpected(public_key.error());
    // An empty export is taken to mean the key is unknown, whatever gpg's exit status was.
    if (public_key->empty()) return std::unexpected(fmt::format("gpg knows no public key `{}`", signer));
    return write(directory / apt_key_file, *public_key);
}

}  // namespace tamsel::release
