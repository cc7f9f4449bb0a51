// @brief JSON documents from outside: parsed with a nesting limit, with every key given twice recorded.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::json {

using Json = nlohmann::json;

// Deeper than any manifest or configuration needs; beyond it a document is refused.
inline constexpr std::size_t max_depth = 512;

// A key that appeared more than once in one object; the object's value holds
// its last occurrence, as ordinary JSON readers do.
struct DuplicateKey {
    std::string object_pointer;  // JSON pointer of the object, "" for the root
    std::string key;
};

struct Document {
    Json value;
    // Every key the text gave again, in the order of the text: one repeat
    // must not hide another that a reader would refuse.
    std::vector<DuplicateKey> duplicates;
};

// Parses `text` as one JSON value; the error text is the reader's own message.
std::expected<Document, std::string> parse(std::string_view text);

// The JSON pointer of member `key` of the object at `object_pointer`.
std::string member_pointer(std::string_view object_pointer, std::string_view key);

// The repeats inside the value at `pointer` (itself included), with pointers
// relative to it, as a reader of that value alone sees them.
std::vector<DuplicateKey> duplicates_below(std::span<const DuplicateKey> duplicates, std::string_view pointer);

}  // namespace tamsel::json
