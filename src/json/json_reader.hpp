// @brief JSON documents from outside: parsed with a nesting limit, with the first key given twice kept.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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
    // The first key the text gave twice, if any. Every reader refuses it, so
    // one is enough, and a text of many repeated keys costs nothing more.
    std::optional<DuplicateKey> duplicate;
};

// Parses `text` as one JSON value; the error text is the reader's own message.
std::expected<Document, std::string> parse(std::string_view text);

// The JSON pointer of member `key` of the object at `object_pointer`.
std::string member_pointer(std::string_view object_pointer, std::string_view key);

}  // namespace tamsel::json
