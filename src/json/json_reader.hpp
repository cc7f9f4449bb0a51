// @brief JSON reading that keeps track of keys given twice in one object.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::json {

using Json = nlohmann::json;

// A key that appeared more than once in one object; the object's value holds
// the last occurrence, as ordinary JSON readers do.
struct DuplicateKey {
    std::string object_pointer;  // JSON pointer of the object, "" for the root
    std::string key;
};

struct Document {
    Json value;
    std::vector<DuplicateKey> duplicates;
};

// Parses `text` as one JSON value. The error text is the reader's own message.
std::expected<Document, std::string> parse(std::string_view text);

// The duplicates inside `pointer` (itself included), with pointers made relative to it.
std::vector<DuplicateKey> duplicates_below(const std::vector<DuplicateKey>& all, std::string_view pointer);

// "a boolean", "a string", ... as used in type errors.
std::string_view type_name(const Json& value);

// "invalid type for `key`: expected <expected>, found <what `found` is>".
std::string type_error(std::string_view key, const Json& found, std::string_view expected);

}  // namespace tamsel::json
