// The basic URL parser of the WHATWG URL Standard, without state override
// (the program takes components from one parsed URL into another by parsing
// again). State names follow the Standard.
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <utility>
#include <vector>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/unicode.hpp"

namespace tamsel::url {

std::string_view message(ParseError error) {
    switch (error) {
        case ParseError::relative_url_without_base: return "relative URL without a base";
        case ParseError::relative_url_with_opaque_base: return "relative URL with a base that cannot be a base";
        case ParseError::empty_host: return "empty host";
        case ParseError::invalid_domain_character: return "invalid domain character";
        case ParseError::invalid_international_domain_name: return "invalid international domain name";
        case ParseError::invalid_ipv4_address: return "invalid IPv4 address";
        case ParseError::invalid_ipv6_address: return "invalid IPv6 address";
        case ParseError::invalid_port: return "invalid port number";
        case ParseError::credentials_without_host: return "credentials without a host";
    }
    return "invalid URL";
}

namespace {

constexpr int eof = -1;

// The characters that end a run of text in a state, as one table lookup.
struct StopSet {
    std::array<bool, 256> stops{};
    constexpr explicit StopSet(std::string_view characters) {
        for (char c : characters) stops[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool contains(char c) const { return stops[static_cast<unsigned char>(c)]; }
};

constexpr StopSet authority_stops("@/?#"), special_authority_stops("@/?#\\");
constexpr StopSet host_stops(":/?#[]"), special_host_stops(":/?#[]\\");

// What a state does with each byte of its text: copy it, percent-encode it,
// or stop there; one table lookup per byte.
enum class ByteAction : std::uint8_t { copy, encode, stop };
struct ByteActions {
    std::array<ByteAction, 256> actions{};
    constexpr ByteActions(const EncodeSet& encode, std::string_view stops) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            actions[byte] = encode.contains(static_cast<unsigned char>(byte)) ? ByteAction::encode : ByteAction::copy;
        }
        for (char c : stops) actions[static_cast<unsigned char>(c)] = ByteAction::stop;
    }
    constexpr ByteAction operator[](char c) const { return actions[static_cast<unsigned char>(c)]; }
};

constexpr ByteActions path_bytes(path_set, "/?#"), special_path_bytes(path_set, "/?#\\");
constexpr ByteActions opaque_path_bytes(c0_control_set, "?# ");
constexpr ByteActions query_bytes(query_set, "#"), special_query_bytes(special_query_set, "#");
constexpr ByteActions fragment_bytes(fragment_set, "");

struct SpecialScheme {
    std::string_view name;
    int default_port;  // -1: none
};
constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"file", -1},
}};

const SpecialScheme* find_special(std::string_view scheme) {
    // By length first: most schemes are decided without comparing text.
    auto is = [&](std::size_t index) {
        return scheme == special_schemes[index].name ? &special_schemes[index] : nullptr;
    };
    switch (scheme.size()) {
        case 2: return is(2);
        case 3: return scheme[0] == 'w' ? is(3) : is(4);
        case 4: return scheme[0] == 'h' ? is(0) : is(5);
        case 5: return is(1);
        default: return nullptr;
    }
}

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? (c | 0x20) : c); }
constexpr bool is_scheme_character(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The first segment of a serialised list path ("/C:/x" gives "C:").
std::string_view first_segment(std::string_view path) {
    if (path.empty()) return {};
    std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Whether the text holds a tab or newline, and whether it is all ASCII:
// eight bytes at a time, as most addresses need no change at all.
std::pair<bool, bool> scan_for_tabs_and_non_ascii(std::string_view input) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    constexpr std::uint64_t tab = ones * '\t', newline = ones * '\n', carriage_return = ones * '\r';
    auto has_zero = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
    std::uint64_t high = 0;
    bool tabs = false;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        high |= word & highs;
        tabs |= has_zero(word ^ tab) || has_zero(word ^ newline) || has_zero(word ^ carriage_return);
    }
    if (i < input.size() && input.size() >= 8) {
        // The last eight bytes, overlapping what was scanned already.
        std::uint64_t word;
        std::memcpy(&word, input.data() + input.size() - 8, 8);
        high |= word & highs;
        tabs |= has_zero(word ^ tab) || has_zero(word ^ newline) || has_zero(word ^ carriage_return);
        i = input.size();
    }
    for (; i < input.size(); ++i) {
        const char c = input[i];
        tabs |= c == '\t' || c == '\n' || c == '\r';
        high |= static_cast<unsigned char>(c) & 0x80;
    }
    return {tabs, high == 0};
}

// Removes the C0-control-or-space prefix and suffix and every tab and newline.
// Returns a view of `input` itself when nothing has to change.
std::string_view preprocess(std::string_view input, std::string& storage) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

    const auto [has_tab_or_newline, ascii] = scan_for_tabs_and_non_ascii(input);
    const bool valid = ascii || is_valid_utf8(input);
    if (!has_tab_or_newline && valid) return input;

    if (has_tab_or_newline) {
        storage.reserve(input.size());
        for (char c : input) {
            if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
        }
    } else {
        storage.assign(input);
    }
    if (!valid) storage = to_valid_utf8(storage);
    return storage;
}

// Hands out the parser's scratch text from a block on its own stack, and from
// the heap only past it. Unlike std::pmr::monotonic_buffer_resource it costs
// nothing to make and to end when the heap was never asked, as for nearly
// every address: those two steps were a sixth of a short address's parse.
class StackArena final : public std::pmr::memory_resource {
public:
    StackArena() = default;
    StackArena(const StackArena&) = delete;
    StackArena& operator=(const StackArena&) = delete;
    ~StackArena() override {
        for (const Spilled& block : spilled_) {
            std::pmr::new_delete_resource()->deallocate(block.start, block.bytes, block.alignment);
        }
    }

private:
    struct Spilled {
        void* start;
        std::size_t bytes, alignment;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
        if (start + bytes <= block_.size()) {
            used_ = start + bytes;
            return block_.data() + start;
        }
        // Released only when the arena ends, as the strings that grow out of the block are short-lived.
        void* spilled = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        spilled_.push_back({spilled, bytes, alignment});
        return spilled;
    }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    alignas(std::max_align_t) std::array<std::byte, 1024> block_;
    std::size_t used_ = 0;
    std::vector<Spilled> spilled_;
};

}  // namespace

// What a base URL lends a relative one: the parts of a parsed URL, or of a
// parser that has just parsed one, viewed in place.
struct Components {
    std::string_view scheme, username, password, host, path, query;
    std::optional<std::uint16_t> port;
    bool has_host = false, has_query = false, opaque_path = false;
};

// Collects the components, then writes the href once. The components are
// scratch space on the parser's own stack, so parsing an ordinary address
// asks the heap for one block: the href.
class DeferredBase;

class Parser {
public:
    Parser(std::string_view input, const Components* base, DeferredBase* deferred_base = nullptr)
        : input_(input),
          base_(base),
          deferred_base_(deferred_base),
          scheme_(&arena_),
          username_(&arena_),
          password_(&arena_),
          host_(&arena_),
          path_(&arena_),
          query_(&arena_),
          fragment_(&arena_),
          buffer_(&arena_) {}

    // Parses the input; on success the parser holds the URL's components.
    std::expected<void, ParseError> run();
    Url assemble() const;
    Components components() const {
        return {scheme_, username_, password_, host_, path_, query_, port_, has_host_, has_query_, opaque_path_};
    }

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };
    using Text = std::pmr::string;

    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : eof; }
    // The character at the pointer and the text after it up to the first of
    // `stops`, taken in one step; the pointer is left on the run's last
    // character, so the loop's increment reaches the stop.
    std::string_view take_run(const StopSet& stops) {
        std::size_t end = pointer_ + 1;
        while (end < input_.size() && !stops.contains(input_[end])) ++end;
        std::string_view run = input_.substr(pointer_, end - pointer_);
        pointer_ = end - 1;
        return run;
    }
    // The character at the pointer and the text after it up to the first
    // byte that `bytes` stops at, appended to `out` with the bytes it encodes
    // percent-encoded; the pointer is left as take_run leaves it.
    void append_run(const ByteActions& bytes, Text& out) {
        std::size_t end = pointer_, copied = pointer_;
        for (; end < input_.size(); ++end) {
            const ByteAction action = bytes[input_[end]];
            if (action == ByteAction::copy) continue;
            if (action == ByteAction::stop) {
                if (end > pointer_) break;
                continue;  // the first character is the state's own: copied
            }
            out.append(input_.data() + copied, end - copied);
            percent_encode_byte(static_cast<unsigned char>(input_[end]), out);
            copied = end + 1;
        }
        out.append(input_.data() + copied, end - copied);
        pointer_ = end - 1;
    }
    bool special() const { return special_ != nullptr; }
    void set_scheme(std::string_view scheme) {
        scheme_ = scheme;
        special_ = find_special(scheme);
        file_ = special_ == &special_schemes.back();
    }
    void copy_authority_from_base() {
        username_ = base_->username;
        password_ = base_->password;
        has_host_ = base_->has_host;
        host_ = base_->host;
        port_ = base_->port;
    }
    void copy_path_from_base() { path_ = base_->path; }
    void copy_query_from_base() {
        has_query_ = base_->has_query;
        query_ = base_->query;
    }
    // The relative and file states, once the base's path and query are
    // copied: a query or fragment of their own, else a path that goes on
    // from the base's without its last segment (or anew, for a drive letter).
    void go_on_from_base(int c, bool path_anew) {
        if (start_query_or_fragment(c)) return;
        if (c != eof) {
            has_query_ = false;
            query_.clear();
            if (path_anew) {
                path_.clear();
            } else {
                shorten_path();
            }
            state_ = State::path;
            --pointer_;
        }
    }

    // "?" starts the query and "#" the fragment; true when `c` was one of them.
    bool start_query_or_fragment(int c) {
        if (c == '?') {
            start_query();
            state_ = State::query;
        } else if (c == '#') {
            start_fragment();
            state_ = State::fragment;
        }
        return c == '?' || c == '#';
    }

    void start_query() {
        has_query_ = true;
        query_.clear();
    }
    void start_fragment() {
        has_fragment_ = true;
        fragment_.clear();
    }
    void shorten_path();
    void push_segment(std::string_view segment) {
        path_.push_back('/');
        path_.append(segment);
    }
    bool set_host(std::string_view text);
    bool set_port();

    // A web address's path of plain segments (nothing to encode, no
    // backslash, no segment that begins with "." or "%" and so might be a dot
    // segment) in one step, up to its query or fragment; its last segment is
    // left open for the path state to close. False, with nothing taken, for
    // any other path.
    bool take_plain_path(int c) {
        if (!special() || file_ || !buffer_.empty() || c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            return false;
        }
        std::size_t end = pointer_, last_segment = pointer_;
        for (; end < input_.size(); ++end) {
            const char b = input_[end];
            const ByteAction action = special_path_bytes[b];
            if (action == ByteAction::copy) {
                if ((b == '.' || b == '%') && end == last_segment) return false;
            } else if (b == '/') {
                last_segment = end + 1;
            } else if (b == '?' || b == '#') {
                break;
            } else {
                return false;
            }
        }
        path_.push_back('/');
        segment_start_ = path_.size() + (last_segment - pointer_);
        path_.append(input_.data() + pointer_, end - pointer_);
        segment_open_ = true;
        pointer_ = end - 1;
        return true;
    }

    // Parses a base given as text the first time the input needs it, and at
    // the end: an address that fails before it needs its base never pays for it.
    std::expected<void, ParseError> resolve_base();

    std::string_view input_;
    const Components* base_;
    DeferredBase* deferred_base_;
    StackArena arena_;
    Text scheme_, username_, password_, host_, path_, query_, fragment_, buffer_;
    bool has_host_ = false, has_query_ = false, has_fragment_ = false, opaque_path_ = false;
    std::optional<std::uint16_t> port_;
    const SpecialScheme* special_ = nullptr;
    bool file_ = false;
    State state_ = State::scheme_start;
    std::size_t pointer_ = 0;
    bool segment_open_ = false;
    std::size_t segment_start_ = 0;  // where the open segment's text begins in the path
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    ParseError error_ = ParseError::empty_host;
};

void Parser::shorten_path() {
    if (file_ && path_.size() == 3 && is_normalized_windows_drive_letter(first_segment(path_))) return;
    std::size_t last = path_.rfind('/');
    if (last != Text::npos) path_.resize(last);
}

bool Parser::set_host(std::string_view text) {
    // Most hosts are plain ASCII names, lower-cased where they are written.
    if (special() && lower_plain_domain(text, host_)) {
        has_host_ = true;
        return true;
    }
    auto host = parse_host(text, !special());
    if (!host) {
        error_ = host.error();
        return false;
    }
    has_host_ = true;
    host_ = *host;
    return true;
}

bool Parser::set_port() {
    if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (char c : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) {
                error_ = ParseError::invalid_port;
                return false;
            }
        }
        if (special_ != nullptr && static_cast<int>(port) == special_->default_port) {
            port_.reset();
        } else {
            port_ = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
    }
    return true;
}

// The URL serializer, writing the href and noting where each component is.
Url Parser::assemble() const {
    Url url;
    const std::string port_text = port_ ? std::to_string(*port_) : std::string();
    std::string& href = url.href_;
    href.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + port_text.size() + path_.size() +
                 query_.size() + fragment_.size() + 12);
    auto here = [&href] { return static_cast<std::uint32_t>(href.size()); };
    href += scheme_;
    url.scheme_end_ = here();
    href += ':';
    url.has_host_ = has_host_;
    url.opaque_path_ = opaque_path_;
    url.port_ = port_;
    if (has_host_) {
        href += "//";
        href += username_;
        url.username_end_ = here();
        if (!password_.empty()) {
            href += ':';
            href += password_;
        }
        if (!username_.empty() || !password_.empty()) href += '@';
        url.host_start_ = here();
        href += host_;
        url.host_end_ = here();
        if (port_) {
            href += ':';
            href += port_text;
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
        // Keeps "//" at the start of a hostless path from reading as an authority.
        href += "/.";
    }
    url.path_start_ = here();
    href += path_;
    if (has_query_) {
        url.query_start_ = here();
        href += '?';
        href += query_;
    }
    if (has_fragment_) {
        url.fragment_start_ = here();
        href += '#';
        href += fragment_;
    }
    return url;
}

std::expected<void, ParseError> Parser::run() {
    auto failure = [](ParseError error) { return std::unexpected(error); };
    // `pointer_` may step back below zero through unsigned wrap-around; the
    // increment at the end of each turn brings it back.
    for (;; ++pointer_) {
        const int c = at(pointer_);
        switch (state_) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    // The whole scheme in one step; the scheme state then meets what ends it.
                    std::size_t end = pointer_ + 1;
                    while (end < input_.size() && is_scheme_character(static_cast<unsigned char>(input_[end]))) ++end;
                    for (std::size_t i = pointer_; i < end; ++i) {
                        buffer_.push_back(ascii_lower(static_cast<unsigned char>(input_[i])));
                    }
                    pointer_ = end - 1;
                    state_ = State::scheme;
                } else {
                    state_ = State::no_scheme;
                    --pointer_;
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(ascii_lower(c));
                } else if (c == ':') {
                    set_scheme(buffer_);
                    buffer_.clear();
                    if (file_) {
                        state_ = State::file;
                    } else if (special() && at(pointer_ + 1) == '/' && at(pointer_ + 2) == '/') {
                        // Two slashes: the authority follows, whatever the base is.
                        state_ = State::special_authority_ignore_slashes;
                        pointer_ += 2;
                    } else if (special()) {
                        if (auto based = resolve_base(); !based) return based;
                        state_ = base_ != nullptr && base_->scheme == scheme_ ? State::special_relative_or_authority
                                                                             : State::special_authority_slashes;
                    } else if (at(pointer_ + 1) == '/') {
                        state_ = State::path_or_authority;
                        ++pointer_;
                    } else {
                        opaque_path_ = true;
                        state_ = State::opaque_path;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::no_scheme;
                    pointer_ = static_cast<std::size_t>(-1);
                }
                break;

            case State::no_scheme:
                if (auto based = resolve_base(); !based) return based;
                if (base_ == nullptr) return failure(ParseError::relative_url_without_base);
                if (base_->opaque_path && c != '#') return failure(ParseError::relative_url_with_opaque_base);
                if (base_->opaque_path) {
                    set_scheme(base_->scheme);
                    copy_path_from_base();
                    opaque_path_ = true;
                    copy_query_from_base();
                    start_fragment();
                    state_ = State::fragment;
                } else {
                    state_ = base_->scheme != "file" ? State::relative : State::file;
                    --pointer_;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(pointer_ + 1) == '/') {
                    state_ = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state_ = State::relative;
                    --pointer_;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::relative:
                set_scheme(base_->scheme);
                if (c == '/' || (special() && c == '\\')) {
                    state_ = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    copy_path_from_base();
                    copy_query_from_base();
                    go_on_from_base(c, false);
                }
                break;

            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    state_ = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state_ = State::authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::special_authority_slashes:
                state_ = State::special_authority_ignore_slashes;
                if (c == '/' && at(pointer_ + 1) == '/') {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char code_unit : buffer_) {
                        if (code_unit == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        Text& target = password_token_seen_ ? password_ : username_;
                        append_encoded(std::string_view(&code_unit, 1), userinfo_set, target);
                    }
                    buffer_.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return failure(ParseError::credentials_without_host);
                    pointer_ -= buffer_.size() + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.append(take_run(special() ? special_authority_stops : authority_stops));
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return failure(ParseError::empty_host);
                    if (!set_host(buffer_)) return failure(error_);
                    buffer_.clear();
                    state_ = State::port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    --pointer_;
                    if (special() && buffer_.empty()) return failure(ParseError::empty_host);
                    if (!set_host(buffer_)) return failure(error_);
                    buffer_.clear();
                    state_ = State::path_start;
                } else if (c == '[' || c == ']') {
                    inside_brackets_ = c == '[';
                    buffer_.push_back(static_cast<char>(c));
                } else {
                    buffer_.append(take_run(special() ? special_host_stops : host_stops));
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer_.push_back(static_cast<char>(c));
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!set_port()) return failure(error_);
                    state_ = State::path_start;
                    --pointer_;
                } else {
                    return failure(ParseError::invalid_port);
                }
                break;

            case State::file:
                set_scheme("file");
                has_host_ = true;
                host_.clear();
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                    break;
                }
                if (auto based = resolve_base(); !based) return based;
                if (base_ != nullptr && base_->scheme == "file") {
                    has_host_ = base_->has_host;
                    host_ = base_->host;
                    copy_path_from_base();
                    copy_query_from_base();
                    go_on_from_base(c, starts_with_windows_drive_letter(input_.substr(pointer_)));
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    if (auto based = resolve_base(); !based) return based;
                    if (base_ != nullptr && base_->scheme == "file") {
                        has_host_ = base_->has_host;
                        host_ = base_->host;
                        std::string_view base_first = first_segment(base_->path);
                        if (!starts_with_windows_drive_letter(input_.substr(pointer_)) &&
                            is_normalized_windows_drive_letter(base_first)) {
                            push_segment(base_first);
                        }
                    }
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer_)) {
                        // Quirk: the drive letter stays in the buffer and becomes the first segment.
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        has_host_ = true;
                        host_.clear();
                        state_ = State::path_start;
                    } else {
                        if (!set_host(buffer_)) return failure(error_);
                        if (host_ == "localhost") host_.clear();
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    start_query();
                    state_ = State::query;
                } else if (c == '#') {
                    start_fragment();
                    state_ = State::fragment;
                } else if (c != eof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::path:
                if (!segment_open_ && take_plain_path(c)) break;
                // Segments are written straight into the path, then judged.
                if (!segment_open_) {
                    path_.push_back('/');
                    segment_start_ = path_.size();
                    path_.append(buffer_);  // a drive letter the file host state left
                    buffer_.clear();
                    segment_open_ = true;
                }
                if (c == eof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    const std::string_view segment(path_.data() + segment_start_, path_.size() - segment_start_);
                    const bool maybe_dots =
                        !segment.empty() && segment.size() <= 6 && (segment[0] == '.' || segment[0] == '%');
                    if (maybe_dots && is_double_dot_segment(segment)) {
                        path_.resize(segment_start_ - 1);
                        shorten_path();
                        if (!slash) push_segment("");
                    } else if (maybe_dots && is_single_dot_segment(segment)) {
                        path_.resize(segment_start_ - 1);
                        if (!slash) push_segment("");
                    } else if (segment_start_ == 1 && file_ && is_windows_drive_letter(segment)) {
                        path_[segment_start_ + 1] = ':';
                    }
                    segment_open_ = false;
                    start_query_or_fragment(c);
                } else {
                    append_run(special() ? special_path_bytes : path_bytes, path_);
                }
                break;

            case State::opaque_path:
                if (start_query_or_fragment(c)) {
                    // the path ends here
                } else if (c == ' ') {
                    int next = at(pointer_ + 1);
                    path_ += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != eof) {
                    append_run(opaque_path_bytes, path_);
                }
                break;

            case State::query:
                if (c == '#' || c == eof) {
                    if (c == '#') {
                        start_fragment();
                        state_ = State::fragment;
                    }
                } else {
                    append_run(special() ? special_query_bytes : query_bytes, query_);
                }
                break;

            case State::fragment:
                if (c != eof) append_run(fragment_bytes, fragment_);
                break;
        }
        if (pointer_ == input_.size()) break;
    }
    return resolve_base();
}

class DeferredBase {
public:
    explicit DeferredBase(std::string_view text) : text_(text) {}

    // The base's parts, held here while the address that uses them is parsed.
    std::expected<const Components*, ParseError> parse() {
        parser_.emplace(preprocess(text_, storage_), nullptr);
        if (auto ok = parser_->run(); !ok) return std::unexpected(ok.error());
        components_ = parser_->components();
        return &*components_;
    }

private:
    std::string_view text_;
    std::string storage_;
    std::optional<Parser> parser_;
    std::optional<Components> components_;
};

std::expected<void, ParseError> Parser::resolve_base() {
    if (deferred_base_ == nullptr) return {};
    auto base = std::exchange(deferred_base_, nullptr)->parse();
    if (!base) return std::unexpected(base.error());
    base_ = *base;
    return {};
}

namespace {

std::expected<Url, ParseError> parse_against(std::string_view input, const Components* base,
                                             DeferredBase* deferred_base = nullptr) {
    std::string storage;
    Parser parser(preprocess(input, storage), base, deferred_base);
    if (auto ok = parser.run(); !ok) return std::unexpected(ok.error());
    return parser.assemble();
}

}  // namespace

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
    std::optional<Components> base_components;
    if (base != nullptr) base_components = base->components();
    return parse_against(input, base_components ? &*base_components : nullptr);
}

// The base is parsed but never written out: the relative URL reads its parts
// where the base's parser holds them. It must parse, whether the address needs
// it or not, as in the standard's API.
std::expected<Url, ParseError> Url::parse(std::string_view input, std::string_view base) {
    DeferredBase deferred(base);
    return parse_against(input, nullptr, &deferred);
}

Components Url::components() const {
    return {scheme(),    username(), password(),
            hostname(),  pathname(), has_query() ? part(query_start_ + 1, fragment_or_end()) : std::string_view(),
            port_,       has_host_,  has_query(),
            opaque_path_};
}

bool Url::is_special() const { return find_special(scheme()) != nullptr; }

std::string_view Url::password() const {
    if (!has_host_ || username_end_ == host_start_ || href_[username_end_] != ':') return {};
    return part(username_end_ + 1, host_start_ - 1);
}

std::string Url::host() const {
    if (!has_host_) return {};
    std::string out(hostname());
    if (port_) out += ':' + std::to_string(*port_);
    return out;
}

std::string Url::search() const {
    if (query_start_ == npos || query_start_ + 1 == fragment_or_end()) return {};
    return std::string(part(query_start_, fragment_or_end()));
}

std::string Url::hash() const {
    if (fragment_start_ == npos || fragment_start_ + 1 == href_.size()) return {};
    return href_.substr(fragment_start_);
}

std::expected<Url, ParseError> Url::with_path_query_fragment_of(const Url& from) const {
    const std::string_view path = from.pathname();
    // A path that is not one of segments could join this URL's host.
    if (opaque_path_ || from.opaque_path_ || (!path.empty() && path.front() != '/')) {
        return std::unexpected(ParseError::relative_url_with_opaque_base);
    }
    const std::string_view before_path = std::string_view(href_).substr(0, path_start_);
    std::string text(before_path);
    text += path.empty() ? std::string_view("/") : path;
    text += from.search();
    text += from.hash();
    auto made = parse(text);
    if (made && std::string_view(made->href_).substr(0, made->path_start_) != before_path) {
        return std::unexpected(ParseError::relative_url_with_opaque_base);
    }
    return made;
}

std::string Url::origin() const {
    if (scheme() == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    const SpecialScheme* special = find_special(scheme());
    if (special == nullptr || scheme() == "file") return "null";
    std::string out = std::string(scheme()) + "://" + std::string(hostname());
    if (port_) out += ':' + std::to_string(*port_);
    return out;
}

}  // namespace tamsel::url
