/*
 * Parses JSON text into a Document by driving nlohmann's SAX parser with a builder that assembles
 * the value without recursion, keeping a stack of the open containers. The builder refuses nesting
 * beyond max_depth. For each key already present in its object, it records that object's JSON
 * pointer and the key. parse returns either the builder's error or the text of any exception
 * raised. member_pointer and duplicates_below then place those repeats for readers that handle
 * only part of the document.
 */
#include "json/json_reader.hpp"

#include <fmt/format.h>

#include <vector>

namespace tamsel::json {
namespace {

// Appends one JSON pointer reference token, escaping each character on its own: the key "a/b~"
// appends "/a~1b~0".
void append_pointer_token(std::string& pointer, std::string_view token) {
    pointer.push_back('/');
    for (char c : token) {
        if (c == '~') {
            pointer += "~0";
        } else if (c == '/') {
            pointer += "~1";
        } else {
            pointer.push_back(c);
        }
    }
}

// Builds the value as nlohmann's own DOM parser does, without recursion,
// refusing depth beyond the limit and noting every repeated key.
class DomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DomBuilder(Document& document) : document_(document) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        Frame& frame = frames_.back();
        // Checked before the key is stored, while the object still holds the earlier occurrence;
        // slot later overwrites that member, so the last value wins and the repeat is only
        // recorded.
        if (frame.value->contains(key)) document_.duplicates.push_back(DuplicateKey{pointer(), key});
        frame.key = std::move(key);
        return true;
    }

    // Returning false stops the parse; parse then reports this message, stripped of nlohmann's
    // bracketed tag.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        error_ = error.what();
        // Drop the "[json.exception.parse_error.101] " tag; the rest reads well on its own.
        if (auto end = error_.find("] "); error_.starts_with("[json.exception") && end != std::string::npos) {
            error_.erase(0, end + 2);
        }
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        // Frame pointers stay valid because only the innermost open container is ever changed; an
        // enclosing array gains elements only after its inner frame has been popped.
        Json* value;
        std::string key;  // current key when `value` is an object
    };

    // Where the next value goes: the root, the current key, or the array's end.
    Json* slot() {
        if (frames_.empty()) return &document_.value;
        Frame& frame = frames_.back();
        // For an object, operator[] creates the member or returns the existing one. For an array,
        // a null element is appended first so that the returned pointer addresses it.
        if (frame.value->is_object()) return &(*frame.value)[frame.key];
        frame.value->push_back(Json());
        return &frame.value->back();
    }

    bool put(Json value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json container) {
        // Checked before the container is placed: with max_depth frames already open, one more
        // would exceed the limit, so at most 512 levels of nesting are accepted.
        if (frames_.size() == max_depth) {
            error_ = fmt::format("JSON nested deeper than {} levels", max_depth);
            return false;
        }
        Json* target = slot();
        *target = std::move(container);
        frames_.push_back({target, {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // Built for repeated keys only.
    std::string pointer() const {
        std::string out;
        // The last frame is the object holding the repeated key, so only the enclosing frames
        // contribute tokens. An array's token is its last index, the element being built. In
        // {"a":[{},{"k":1,"k":2}]} the repeat gets "/a/1".
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
            const Frame& frame = frames_[i];
            append_pointer_token(out, frame.value->is_object() ? frame.key : std::to_string(frame.value->size() - 1));
        }
        return out;
    }

    Document& document_;
    std::vector<Frame> frames_;
    std::string error_;
};

}  // namespace

std::string member_pointer(std::string_view object_pointer, std::string_view key) {
    std::string pointer(object_pointer);
    // For example, ("/plugins", "a/b") gives "/plugins/a~1b".
    append_pointer_token(pointer, key);
    return pointer;
}

std::vector<DuplicateKey> duplicates_below(std::span<const DuplicateKey> duplicates, std::string_view pointer) {
    std::vector<DuplicateKey> below;
    for (const DuplicateKey& duplicate : duplicates) {
        std::string_view at = duplicate.object_pointer;
        // The boundary test keeps "/ab" from counting as below "/a". The root pointer "" matches
        // every entry. For example, a repeat at "/plugins/x/y" seen from "/plugins/x" becomes
        // "/y", and an exact match becomes "".
        if (at.starts_with(pointer) && (at.size() == pointer.size() || at[pointer.size()] == '/')) {
            below.push_back({std::string(at.substr(pointer.size())), duplicate.key});
        }
    }
    return below;
}

std::expected<Document, std::string> parse(std::string_view text) {
    Document document;
    DomBuilder builder(document);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    // False means a handler stopped the parse, either in parse_error or at the depth limit, and
    // both leave their text in the builder.
    if (!ok) return std::unexpected(builder.error());
    return document;
}

}  // namespace tamsel::json
