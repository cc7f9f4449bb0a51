// @brief What the check keeps between starts for each endpoint address: validators for a conditional request, and how
// long to leave it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::updater {

struct EndpointState {
    std::string etag;           // sent back as If-None-Match
    std::string last_modified;  // sent back as If-Modified-Since
    // A server's Retry-After: not asked before `not_before`; `set_at` tells
    // a clock that ran backwards, which ends the wait.
    std::optional<std::int64_t> not_before;
    std::int64_t set_at = 0;

    bool waiting(std::int64_t now) const { return not_before && *not_before > now && set_at <= now; }
};

// Kept in "update-check.json" in the cache directory; what cannot be read
// there is ignored, and the file written anew.
class CheckState {
public:
    // Longer waits are cut to this; validators longer than these are not kept.
    static constexpr std::chrono::seconds longest_wait{7 * 24 * 3600};
    static constexpr std::size_t etag_limit = 512, date_limit = 64;

    static CheckState load(const std::filesystem::path& file);
    // Only the addresses the check asks now are kept: the others are old.
    void save(const std::filesystem::path& file, std::span<const std::string> addresses) const;

    const EndpointState* find(std::string_view address) const;
    EndpointState& at(std::string_view address) { return endpoints_[std::string(address)]; }

private:
    std::map<std::string, EndpointState, std::less<>> endpoints_;
};

// The wait that a Retry-After value asks for, seconds or an HTTP date, from
// `now`; nothing when it is neither.
std::optional<std::chrono::seconds> retry_after(std::string_view value, std::int64_t now);

}  // namespace tamsel::updater
