/*
 * Reads an RFC 3339 timestamp strictly into a DateTime: seconds since the Unix epoch in UTC,
 * nanoseconds, and the written offset in minutes. Reader consumes the fixed-width fields in order
 * and records only the first problem, after which every read returns 0, so parse_rfc3339 looks for
 * an error just once, after expect_end. The field ranges are checked next, and days_from_civil
 * then converts the date into days from which the seconds are built.
 */
#include "updater/check/rfc3339.hpp"

#include <fmt/format.h>

namespace tamsel::updater {
namespace {

// 2000 is a leap year and 1900 is not.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already lie in 1..12; parse_rfc3339 checks the month before it checks the day.
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Treats January and February as the end of the previous year, so the leap day falls last in
    // the counted year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The day of the year counted from March 1: March 1 is 0 and January 1 is 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2000-03-01: era 5, day of era 0, so 5 × 146097 − 719468 = 11017.
    return era * 146097 + doe - 719468;
}

// Reads left to right; the first problem sticks and later reads return 0.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `count` digits with no sign; at most four, so the int cannot overflow.
    int digits(std::size_t count, std::string_view what) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!peek_digit()) {
                fail(fmt::format("invalid {}: expected {} digits at offset {}", what, count, at_));
                return 0;
            }
            value = value * 10 + (text_[at_++] - '0');
        }
        return value;
    }
    // Consumes one of `accepted`; returns which, or 0.
    char literal(std::string_view accepted, std::string_view what) {
        // On failure this returns 0, which a sign check then reads as '+', but the recorded error
        // still ends the parse.
        if (ok() && at_ < text_.size() && accepted.find(text_[at_]) != std::string_view::npos) return text_[at_++];
        fail(fmt::format("expected {} at offset {}", what, at_));
        return 0;
    }
    bool peek(std::string_view any) const {
        return at_ < text_.size() && any.find(text_[at_]) != std::string_view::npos;
    }
    bool peek_digit() const { return ok() && peek("0123456789"); }
    void expect_end() {
        if (at_ != text_.size()) fail(fmt::format("trailing input at offset {}", at_));
    }
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    Reader in(text);
    // A year is always four digits, 0000 to 9999.
    const int year = in.digits(4, "year");
    in.literal("-", "'-'");
    const int month = in.digits(2, "month");
    in.literal("-", "'-'");
    const int day = in.digits(2, "day");
    // The lower-case "t" and "z" are accepted as well.
    in.literal("Tt", "'T'");
    const int hour = in.digits(2, "hour");
    in.literal(":", "':'");
    const int minute = in.digits(2, "minute");
    in.literal(":", "':'");
    const int second = in.digits(2, "second");

    std::uint32_t nanoseconds = 0;
    if (in.ok() && in.peek(".")) {
        in.literal(".", "'.'");
        if (!in.peek_digit()) in.fail("expected a digit after '.'");
        // ".5" gives 500000000; after nine digits the scale reaches 0, so further digits are
        // consumed but dropped, truncating rather than rounding.
        for (std::uint32_t scale = 100000000; in.peek_digit(); scale /= 10) {
            nanoseconds += static_cast<std::uint32_t>(in.digits(1, "fraction")) * scale;
        }
    }

    int offset = 0;
    if (in.ok() && in.peek("Zz")) {
        in.literal("Zz", "'Z'");
    } else {
        // Without a "Z", a numeric offset is required: a timestamp with no zone is refused.
        const char sign = in.literal("+-", "'Z' or an offset");
        const int offset_hour = in.digits(2, "offset hour");
        in.literal(":", "':'");
        const int offset_minute = in.digits(2, "offset minute");
        if (in.ok() && (offset_hour > 23 || offset_minute > 59)) in.fail("offset out of range");
        // "+05:30" gives 330 minutes and "-05:30" gives −330; "-00:00" gives 0.
        offset = (sign == '-' ? -1 : 1) * (offset_hour * 60 + offset_minute);
    }
    in.expect_end();
    if (!in.ok()) return std::unexpected(in.error());

    if (month < 1 || month > 12) return std::unexpected(std::string("month out of range"));
    // February 29 is accepted only in a leap year.
    if (day < 1 || day > days_in_month(year, month)) return std::unexpected(std::string("day out of range"));
    if (hour > 23) return std::unexpected(std::string("hour out of range"));
    if (minute > 59) return std::unexpected(std::string("minute out of range"));
    // 60 is let through here only for a leap second, which is checked below.
    if (second > 60) return std::unexpected(std::string("second out of range"));

    // Subtracting the offset converts to UTC: "2024-01-01T05:30:00+05:30" gives 19723 × 86400 +
    // 19800 − 19800 = 1704067200, midnight UTC.
    std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
    if (second == 60) {
        // A leap second exists only as 23:59:60 UTC. It is held as the
        // second before with a fraction of one second or more.
        if (((seconds % 86400) + 86400) % 86400 != 0) {
            return std::unexpected(std::string("leap second outside the last minute of a UTC day"));
        }
        seconds -= 1;
        // "…23:59:60.5Z" becomes 23:59:59 with 1500000000 nanoseconds, which still fits in
        // uint32_t.
        nanoseconds += 1000000000;
    }
    // The offset is kept next to the UTC seconds, so the written local time can still be
    // recovered.
    return DateTime{seconds, nanoseconds, offset};
}

}  // namespace tamsel::updater
