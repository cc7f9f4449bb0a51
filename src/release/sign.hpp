// @brief Signing a release archive: a prehashed minisign signature whose trusted comment names the archive's version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "release/keys.hpp"

namespace tamsel::release {

// Where `cmake --install` puts the program in an application directory.
inline constexpr std::string_view program_file = "tamsel_desktop";

// The version the program inside a release archive carries, read from its
// version note. An archive with an entry path that the installer refuses is
// refused here too.
std::expected<std::string, std::string> archive_version(const std::filesystem::path& archive);

// A field of a trusted comment beyond the three the tool always writes: its
// label ("delta-from:") and value.
struct TrustedField {
    std::string_view label;
    std::string value;
};

// The trusted comment the tool writes: "timestamp:T<TAB>file:NAME<TAB>version:V",
// as the minisign command writes and verifies it, then each of `more`
// after a TAB.
std::string trusted_comment(std::int64_t timestamp, std::string_view file, std::string_view version,
                            std::span<const TrustedField> more = {});

// The .sig file's text for data whose BLAKE2b-512 is `digest`: a prehashed
// ("ED") signature, and the global signature over it and `trusted_comment`.
std::string sign_digest(const updater::minisign::Prehash& digest, const SecretKey& key,
                        std::string_view trusted_comment);

// The .sig file's text: a prehashed ("ED") signature of the file, with
// the trusted comment above.
std::expected<std::string, std::string> sign_file(const std::filesystem::path& file, const SecretKey& key,
                                                  std::string_view version, std::int64_t timestamp);

}  // namespace tamsel::release
