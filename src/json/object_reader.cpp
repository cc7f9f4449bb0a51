/*
 * Each required or optional call finds a member under its key or alias and refuses it if it is
 * given under both names or repeated in the text at this reader's pointer. Otherwise the value
 * goes to a typed read_into or to a caller's MemberReader. The first failure is stored with its
 * context, and every later call then does nothing, so a chain of calls ends with result()
 * reporting that one error. Free helpers name JSON types for the messages.
 */
#include "json/object_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::json {
namespace {

std::expected<void, std::string> wrong_type(std::string_view key, const Json& found, std::string_view expected) {
    return std::unexpected(type_error(key, found, expected));
}

}  // namespace

ObjectReader::ObjectReader(const Json& object, std::span<const DuplicateKey> duplicates, std::string pointer,
                           std::string context)
    : object_(object), duplicates_(duplicates), pointer_(std::move(pointer)), context_(std::move(context)) {}

// The one rule for every reader: a member that is read may be given once.
bool ObjectReader::repeated(std::string_view key) const {
    // A repeat counts only when it was recorded for this very object: the pointer must equal
    // pointer_ exactly, so the same key repeated in a nested object does not trip it.
    return std::any_of(duplicates_.begin(), duplicates_.end(), [&](const DuplicateKey& duplicate) {
        return duplicate.key == key && duplicate.object_pointer == pointer_;
    });
}

ObjectReader& ObjectReader::null_is_absent() {
    null_is_absent_ = true;
    return *this;
}

const Json* ObjectReader::find(Names names) {
    // After a failure, or when the value is not an object, every member reads as absent. For a
    // non-object, optional members are skipped silently, while a required one fails as missing.
    if (failed() || !object_.is_object()) return nullptr;
    const Json* found = nullptr;
    // Both spellings are looked up, and an empty alias is skipped. Finding the second after the
    // first, or either one repeated, fails under the main key:
    // {"allowDowngrades":true,"allow-downgrades":false} is a duplicate of `allowDowngrades`.
    for (std::string_view name : {names.key, names.alias}) {
        if (name.empty()) continue;
        auto it = object_.find(name);
        if (it == object_.end()) continue;
        if (found != nullptr || repeated(name)) {
            fail(fmt::format("duplicate field `{}`", names.key));
            return nullptr;
        }
        found = &*it;
    }
    return found;
}

ObjectReader& ObjectReader::read_member(Names names, bool required, const MemberReader& read) {
    const Json* value = find(names);
    if (failed()) return *this;
    // Null skips an optional member only after null_is_absent(); otherwise null reaches the
    // reader, where only std::optional<std::string> accepts it. A required member given as null is
    // read, not reported missing.
    if (value == nullptr || (!required && null_is_absent_ && value->is_null())) {
        if (required) fail(fmt::format("missing field `{}`", names.key));
        return *this;
    }
    if (auto ok = read(*value); !ok) fail(std::move(ok.error()));
    return *this;
}

void ObjectReader::fail(std::string message) {
    // Only the first message is kept. With context "plugins.x", "missing field `k`" becomes
    // "missing field `k` in `plugins.x`".
    if (error_) return;
    error_ = context_.empty() ? std::move(message) : fmt::format("{} in `{}`", message, context_);
}

std::expected<void, std::string> ObjectReader::result() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

std::expected<void, std::string> ObjectReader::read_into(std::string_view key, const Json& value, bool& target) {
    if (!value.is_boolean()) return wrong_type(key, value, "a boolean");
    target = value.get<bool>();
    return {};
}

std::expected<void, std::string> ObjectReader::read_into(std::string_view key, const Json& value, std::string& target) {
    if (!value.is_string()) return wrong_type(key, value, "a string");
    target = value.get<std::string>();
    return {};
}

std::expected<void, std::string> ObjectReader::read_into(std::string_view key, const Json& value,
                                                         std::optional<std::string>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    if (!value.is_string()) return wrong_type(key, value, "a string");
    target = value.get<std::string>();
    return {};
}

std::expected<void, std::string> ObjectReader::read_into(std::string_view key, const Json& value,
                                                         std::vector<std::string>& target) {
    if (!value.is_array()) return wrong_type(key, value, "an array");
    // Items go into a local vector and replace the target only when every item is a string, so a
    // bad item leaves the target unchanged; the error names the member's key and the item's type.
    std::vector<std::string> items;
    for (const Json& item : value) {
        if (!item.is_string()) return wrong_type(key, item, "a string");
        items.push_back(item.get<std::string>());
    }
    target = std::move(items);
    return {};
}

std::expected<void, std::string> ObjectReader::read_into(std::string_view, const Json& value, const Json*& target) {
    // Stores the address of the value inside the object being read, usable only while that Json
    // lives.
    target = &value;
    return {};
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::binary: return "binary data";
        case Json::value_t::discarded: return "nothing";
        // The types left over are the three number kinds (integer, unsigned and float), all named
        // alike.
        default: return "a number";
    }
}

std::string type_error(std::string_view key, const Json& found, std::string_view expected) {
    return fmt::format("invalid type for `{}`: expected {}, found {}", key, expected, type_name(found));
}

}  // namespace tamsel::json
