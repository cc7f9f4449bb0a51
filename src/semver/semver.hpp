// @brief Semantic Versioning 2.0.0: strict parsing, precedence, and the updater's two comparison rules.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tamsel::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // dot-separated pre-release identifiers, empty when none
    std::string build;  // dot-separated build identifiers, empty when none

    // The whole text must be one version: no prefix, no surrounding space.
    static std::expected<Version, std::string> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const Version&, const Version&) = default;
};

// Release tags are often written "v1.2.0"; every leading lower-case "v" goes.
inline std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

// SemVer 2.0 precedence: build metadata plays no part.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata as the tie-breaker: numeric identifiers by
// value (more leading zeros ranking higher), below any other identifier; other
// identifiers byte by byte; fewer identifiers, or none at all, ranking lower.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

// The default rule: the candidate is an update when it ranks above the running version.
inline bool is_newer(const Version& candidate, const Version& running) {
    return compare_with_build(candidate, running) == std::strong_ordering::greater;
}

// The downgrade-allowing rule: any difference, build metadata included.
inline bool is_different(const Version& candidate, const Version& running) { return candidate != running; }

}  // namespace tamsel::semver
