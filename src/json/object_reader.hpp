// @brief Reading a JSON object as a table of its members: names and aliases, types, the first error wins.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json_reader.hpp"

namespace tamsel::json {

// A member's key and, where one is accepted, its other spelling
// ({"allowDowngrades", "allow-downgrades"}); errors name the key.
struct Names {
    std::string_view key;
    std::string_view alias = {};
};

// Reads the value of a member, or says why it cannot.
using MemberReader = std::function<std::expected<void, std::string>(const Json& value)>;

// Reads one object member by member: a member given under both its names,
// or repeated in the text, is a duplicate; a required one that is absent is
// missing; a value of the wrong type is refused. Only the first error counts,
// and reading stops there.
class ObjectReader {
public:
    // `duplicates` are the document's repeated keys, which must outlive the
    // reader, and `pointer` this object's place in that document ("" for the
    // root). Errors end in " in `context`" when a context is given.
    explicit ObjectReader(const Json& object, std::span<const DuplicateKey> duplicates = {}, std::string pointer = {},
                          std::string context = {});

    // A null value then counts as absent for every optional member (by
    // default only std::optional targets take it).
    ObjectReader& null_is_absent();

    // Targets: bool, std::string, std::optional<std::string>,
    // std::vector<std::string>, or const Json* for the raw value.
    template <typename T>
    requires(!std::is_invocable_v<T&, const Json&>) ObjectReader& required(Names names, T& target) {
        return read_member(names, true, [&](const Json& value) { return read_into(names.key, value, target); });
    }
    template <typename T>
    requires(!std::is_invocable_v<T&, const Json&>) ObjectReader& optional(Names names, T& target) {
        return read_member(names, false, [&](const Json& value) { return read_into(names.key, value, target); });
    }
    ObjectReader& required(Names names, const MemberReader& read) { return read_member(names, true, read); }
    ObjectReader& optional(Names names, const MemberReader& read) { return read_member(names, false, read); }

    // The member under either name, nullptr when absent; a duplicate is an error.
    const Json* find(Names names);

    void fail(std::string message);
    bool failed() const { return error_.has_value(); }
    std::expected<void, std::string> result() const;

private:
    ObjectReader& read_member(Names names, bool required, const MemberReader& read);

    static std::expected<void, std::string> read_into(std::string_view key, const Json& value, bool& target);
    static std::expected<void, std::string> read_into(std::string_view key, const Json& value, std::string& target);
    static std::expected<void, std::string> read_into(std::string_view key, const Json& value,
                                                      std::optional<std::string>& target);
    static std::expected<void, std::string> read_into(std::string_view key, const Json& value,
                                                      std::vector<std::string>& target);
    static std::expected<void, std::string> read_into(std::string_view key, const Json& value, const Json*& target);

    bool repeated(std::string_view key) const;

    const Json& object_;
    std::span<const DuplicateKey> duplicates_;
    std::string pointer_;
    std::string context_;
    bool null_is_absent_ = false;
    std::optional<std::string> error_;
};

// "a boolean", "a string", ... as used in type errors.
std::string_view type_name(const Json& value);

// "invalid type for `key`: expected <expected>, found <what `found` is>".
std::string type_error(std::string_view key, const Json& found, std::string_view expected);

}  // namespace tamsel::json
