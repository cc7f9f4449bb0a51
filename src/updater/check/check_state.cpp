/*
 * Keeps per-endpoint conditional-request validators and Retry-After waits in a versioned JSON
 * state file, and reads Retry-After values. load falls back to an empty state when the file yields
 * nothing, and from_json checks every entry again: a validator must pass is_header_value within
 * its limit, and a wait is kept only when both of its integers are present, clamped to at most
 * longest_wait after it was asked for. save writes only the entries of the addresses it is given,
 * leaving out those with nothing to keep.
 */
#include "updater/check/check_state.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "json/state_file.hpp"

namespace tamsel::updater {
namespace {

// The same number goes to read_state_file and write_state_file, so the reader and the writer agree
// on the layout of the entries.
constexpr int file_version = 1;

}  // namespace

bool is_header_value(std::string_view value, std::size_t limit) {
    // The byte is taken as unsigned so that UTF-8 bytes above 0x7F pass; "abc\r" fails on the 0x0D
    // byte, as do DEL and any value longer than `limit`.
    return value.size() <= limit && std::ranges::none_of(value, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return (byte < 0x20 && byte != '\t') || byte == 0x7F;
           });
}

CheckState CheckState::load(const std::filesystem::path& file) {
    auto data = json::read_state_file(file, file_version);
    // An unreadable or missing file is not an error here, only an empty state.
    return data ? from_json(*data) : CheckState{};
}

CheckState CheckState::from_json(const json::Json& data) {
    CheckState state;
    if (!data.is_object()) return state;
    for (const auto& [address, entry] : data.items()) {
        if (!entry.is_object()) continue;
        // The entry is created even if none of its fields survive; save drops it again, because
        // its JSON object stays empty.
        EndpointState& endpoint = state.at(address);
        // Absent, non-string, over-long or control-character values all become "", which means no
        // validator.
        const auto text = [&](const char* key, std::size_t limit) {
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() && is_header_value(it->get_ref<const std::string&>(), limit)
                       ? it->get<std::string>()
                       : std::string();
        };
        endpoint.etag = text("etag", etag_limit);
        endpoint.last_modified = text("last_modified", date_limit);
        endpoint.validated_for = text("for", etag_limit);
        auto not_before = entry.find("not_before"), set_at = entry.find("set_at");
        // A wait needs both integers: without `set_at`, a clock that ran backwards could not be
        // told, so a lone `not_before` is dropped.
        if (not_before != entry.end() && not_before->is_number_integer() && set_at != entry.end() &&
            set_at->is_number_integer()) {
            const auto asked_at = set_at->get<std::int64_t>();
            // A wait longer than any the check keeps counts as the longest.
            endpoint.not_before =
                std::clamp(not_before->get<std::int64_t>(), asked_at, asked_at + longest_wait.count());
            endpoint.set_at = asked_at;
        }
    }
    return state;
}

void CheckState::save(const std::filesystem::path& file, std::span<const std::string> addresses) const {
    json::Json data = json::Json::object();
    for (const auto& [address, endpoint] : endpoints_) {
        if (std::ranges::find(addresses, address) == addresses.end()) continue;
        json::Json entry = json::Json::object();
        // "for" is written only alongside a validator, since it says who may send the validator
        // back.
        if (!endpoint.etag.empty() || !endpoint.last_modified.empty()) {
            if (!endpoint.etag.empty()) entry["etag"] = endpoint.etag;
            if (!endpoint.last_modified.empty()) entry["last_modified"] = endpoint.last_modified;
            entry["for"] = endpoint.validated_for;
        }
        if (endpoint.not_before) {
            entry["not_before"] = *endpoint.not_before;
            entry["set_at"] = endpoint.set_at;
        }
        if (!entry.empty()) data[address] = std::move(entry);
    }
    // The file is written even when nothing is kept, so entries for addresses that are no longer
    // configured disappear from it.
    json::write_state_file(file, file_version, data);
}

// Unlike at, this inserts nothing: an unknown address gives nullptr.
const EndpointState* CheckState::find(std::string_view address) const {
    auto it = endpoints_.find(address);
    return it == endpoints_.end() ? nullptr : &it->second;
}

std::optional<std::chrono::seconds> retry_after(std::string_view value, std::int64_t now) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    std::int64_t wait = 0;
    // Only plain digits are read as delay-seconds; anything else, "-5" included, is tried as an
    // HTTP date.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any useful wait: the longest.
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), wait);
        // from_chars reports overflow for a value such as "99999999999999999999", which then waits
        // the longest, 604800 seconds.
        if (error != std::errc() || end != value.data() + value.size()) wait = CheckState::longest_wait.count();
    } else {
        const time_t date = curl_getdate(std::string(value).c_str(), nullptr);
        // curl_getdate gives -1 for text it cannot read as a date.
        if (date < 0) return std::nullopt;
        wait = static_cast<std::int64_t>(date) - now;
    }
    // A date in the past yields a negative wait, clamped to 0; "120" yields 120 seconds.
    return std::chrono::seconds(std::clamp<std::int64_t>(wait, 0, CheckState::longest_wait.count()));
}

}  // namespace tamsel::updater
