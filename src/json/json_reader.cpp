#include "json/json_reader.hpp"

#include <fmt/format.h>

#include <optional>

namespace tamsel::json {
namespace {

std::string escape_pointer_token(std::string_view token) {
    std::string out;
    for (char c : token) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Builds the value as nlohmann's own DOM parser does, and records repeated keys.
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
        if (frame.value->contains(key)) document_.duplicates.push_back({pointer(), key});
        frame.key = std::move(key);
        return true;
    }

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
        Json* value;
        std::string key;  // current key when `value` is an object
    };

    // Where the next value goes: the root, the current key, or the array's end.
    Json* slot() {
        if (frames_.empty()) return &document_.value;
        Frame& frame = frames_.back();
        if (frame.value->is_object()) return &(*frame.value)[frame.key];
        frame.value->push_back(Json());
        return &frame.value->back();
    }

    bool put(Json value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json container) {
        std::string token;
        if (!frames_.empty()) {
            const Frame& parent = frames_.back();
            token = parent.value->is_object() ? escape_pointer_token(parent.key) : std::to_string(parent.value->size());
        }
        Json* target = slot();
        *target = std::move(container);
        tokens_.push_back(std::move(token));
        frames_.push_back({target, {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        tokens_.pop_back();
        return true;
    }

    std::string pointer() const {
        std::string out;
        for (std::size_t i = 1; i < tokens_.size(); ++i) out += '/' + tokens_[i];
        return out;
    }

    Document& document_;
    std::vector<Frame> frames_;
    std::vector<std::string> tokens_;
    std::string error_;
};

}  // namespace

std::expected<Document, std::string> parse(std::string_view text) {
    Document document;
    DomBuilder builder(document);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!ok) return std::unexpected(builder.error());
    return document;
}

std::vector<DuplicateKey> duplicates_below(const std::vector<DuplicateKey>& all, std::string_view pointer) {
    std::vector<DuplicateKey> out;
    for (const auto& duplicate : all) {
        std::string_view p = duplicate.object_pointer;
        if (p == pointer || (p.starts_with(pointer) && p.size() > pointer.size() && p[pointer.size()] == '/')) {
            out.push_back({std::string(p.substr(pointer.size())), duplicate.key});
        }
    }
    return out;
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
        default: return "a number";
    }
}

std::string type_error(std::string_view key, const Json& found, std::string_view expected) {
    return fmt::format("invalid type for `{}`: expected {}, found {}", key, expected, type_name(found));
}

}  // namespace tamsel::json
