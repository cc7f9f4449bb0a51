// @brief RFC 3339 date-times ("2026-12-12T10:00:00.5+01:00").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tamsel::updater {

struct DateTime {
    std::int64_t unix_seconds = 0;  // the instant, in UTC
    std::uint32_t nanoseconds = 0;
    std::int32_t offset_minutes = 0;  // as written

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Strict RFC 3339 section 5.6 "date-time"; "T" and "Z" may be lower case.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace tamsel::updater
