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

#include "json/json_reader.hpp"

namespace tamsel::updater {

struct EndpointState {
    // The validators of the last answer that offered nothing, and for whom:
    // the running version and platform key that read it ("0.2.0 linux-x86_64-app").
    // Another version may be offered what this one was not, so only the same
    // sends them back.
    std::string etag;           // sent back as If-None-Match
    std::string last_modified;  // sent back as If-Modified-Since
    std::string validated_for;
    // A server's Retry-After: not asked before `not_before`; `set_at` tells
    // a clock that ran backwards, which ends the wait.
    std::optional<std::int64_t> not_before;
    std::int64_t set_at = 0;

    bool waiting(std::int64_t now) const { return not_before && *not_before > now && set_at <= now; }
};

// Kept in "update-check.json" in the cache directory. What is read back is
// checked again as the check checked it when it wrote it: a wait of at most
// 7 days from when it was asked for, validators that are header text of a
// bounded length. What fails is ignored, and the file written anew.
class CheckState {
public:
    // Longer waits are cut to this; validators longer than these are not kept.
    static constexpr std::chrono::seconds longest_wait{7 * 24 * 3600};
    static constexpr std::size_t etag_limit = 512, date_limit = 64;

    static CheckState load(const std::filesystem::path& file);
    static CheckState from_json(const json::Json& data);
    // Only `addresses`, the configured endpoints' own, are kept: others are old.
    void save(const std::filesystem::path& file, std::span<const std::string> addresses) const;

    const EndpointState* find(std::string_view address) const;
    EndpointState& at(std::string_view address) { return endpoints_[std::string(address)]; }

private:
    std::map<std::string, EndpointState, std::less<>> endpoints_;
};

// Whether a value may be sent back in a header: printable text (tabs and
// bytes above 0x7F allowed) no longer than `limit`.
bool is_header_value(std::string_view value, std::size_t limit);

// The wait that a Retry-After value asks for, seconds or an HTTP date, from
// `now`; nothing when it is neither.
std::optional<std::chrono::seconds> retry_after(std::string_view value, std::int64_t now);

}  // namespace tamsel::updater
