// The basic URL parser of the WHATWG URL Standard, without state override
// (the program never uses the setters). State names follow the Standard.
#include "url/url.hpp"

#include <array>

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
    for (const auto& special : special_schemes) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? (c | 0x20) : c); }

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

// Removes the C0-control-or-space prefix and suffix and every tab and newline.
// Returns a view of `input` itself when nothing has to change.
std::string_view preprocess(std::string_view input, std::string& storage) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

    bool has_tab_or_newline = input.find_first_of("\t\n\r") != std::string_view::npos;
    bool valid = is_valid_utf8(input);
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

}  // namespace

class Parser {
public:
    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::expected<Url, ParseError> run();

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

    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : eof; }
    std::string_view remaining() const {
        return pointer_ + 1 < input_.size() ? input_.substr(pointer_ + 1) : std::string_view();
    }
    bool special() const { return special_ != nullptr; }
    void set_scheme(std::string_view scheme) {
        url_.scheme_ = scheme;
        special_ = find_special(url_.scheme_);
    }
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    void shorten_path();
    void push_segment(std::string_view segment) {
        url_.path_.push_back('/');
        url_.path_.append(segment);
    }
    bool set_host(std::string_view text);
    bool set_port();

    std::string_view input_;
    const Url* base_;
    Url url_;
    const SpecialScheme* special_ = nullptr;
    State state_ = State::scheme_start;
    std::size_t pointer_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    ParseError error_ = ParseError::empty_host;
};

void Parser::shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 3 &&
        is_normalized_windows_drive_letter(first_segment(url_.path_))) {
        return;
    }
    std::size_t last = url_.path_.rfind('/');
    if (last != std::string::npos) url_.path_.resize(last);
}

bool Parser::set_host(std::string_view text) {
    auto host = parse_host(text, !special());
    if (!host) {
        error_ = host.error();
        return false;
    }
    url_.host_ = std::move(*host);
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
            url_.port_.reset();
        } else {
            url_.port_ = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
    }
    return true;
}

std::expected<Url, ParseError> Parser::run() {
    auto failure = [](ParseError error) { return std::unexpected(error); };
    // `pointer_` may step back below zero through unsigned wrap-around; the
    // increment at the end of each turn brings it back.
    for (;; ++pointer_) {
        const int c = at(pointer_);
        switch (state_) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer_.push_back(ascii_lower(c));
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
                    if (url_.scheme_ == "file") {
                        state_ = State::file;
                    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        state_ = State::special_relative_or_authority;
                    } else if (special()) {
                        state_ = State::special_authority_slashes;
                    } else if (at(pointer_ + 1) == '/') {
                        state_ = State::path_or_authority;
                        ++pointer_;
                    } else {
                        url_.opaque_path_ = true;
                        state_ = State::opaque_path;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::no_scheme;
                    pointer_ = static_cast<std::size_t>(-1);
                }
                break;

            case State::no_scheme:
                if (base_ == nullptr) return failure(ParseError::relative_url_without_base);
                if (base_->opaque_path_ && c != '#') return failure(ParseError::relative_url_with_opaque_base);
                if (base_->opaque_path_) {
                    set_scheme(base_->scheme_);
                    url_.path_ = base_->path_;
                    url_.opaque_path_ = true;
                    url_.query_ = base_->query_;
                    url_.fragment_.emplace();
                    state_ = State::fragment;
                } else {
                    state_ = base_->scheme_ != "file" ? State::relative : State::file;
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
                set_scheme(base_->scheme_);
                if (c == '/' || (special() && c == '\\')) {
                    state_ = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_.emplace();
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment_.emplace();
                        state_ = State::fragment;
                    } else if (c != eof) {
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::path;
                        --pointer_;
                    }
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
                        std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
                        append_encoded(std::string_view(&code_unit, 1), userinfo_set, target);
                    }
                    buffer_.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return failure(ParseError::credentials_without_host);
                    pointer_ -= buffer_.size() + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.push_back(static_cast<char>(c));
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
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(static_cast<char>(c));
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
                url_.host_.emplace();
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_.emplace();
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment_.emplace();
                        state_ = State::fragment;
                    } else if (c != eof) {
                        url_.query_.reset();
                        if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state_ = State::path;
                        --pointer_;
                    }
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        std::string_view base_first = first_segment(base_->path_);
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
                        url_.host_.emplace();
                        state_ = State::path_start;
                    } else {
                        if (!set_host(buffer_)) return failure(error_);
                        if (*url_.host_ == "localhost") url_.host_->clear();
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
                    url_.query_.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_.emplace();
                    state_ = State::fragment;
                } else if (c != eof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::path:
                if (c == eof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (is_double_dot_segment(buffer_)) {
                        shorten_path();
                        if (!slash) push_segment("");
                    } else if (is_single_dot_segment(buffer_) && !slash) {
                        push_segment("");
                    } else if (!is_single_dot_segment(buffer_)) {
                        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                            buffer_[1] = ':';
                        }
                        push_segment(buffer_);
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query_.emplace();
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment_.emplace();
                        state_ = State::fragment;
                    }
                } else {
                    char code_unit = static_cast<char>(c);
                    append_encoded(std::string_view(&code_unit, 1), path_set, buffer_);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url_.query_.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_.emplace();
                    state_ = State::fragment;
                } else if (c == ' ') {
                    int next = at(pointer_ + 1);
                    url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != eof) {
                    char code_unit = static_cast<char>(c);
                    append_encoded(std::string_view(&code_unit, 1), c0_control_set, url_.path_);
                }
                break;

            case State::query:
                if (c == '#' || c == eof) {
                    if (c == '#') {
                        url_.fragment_.emplace();
                        state_ = State::fragment;
                    }
                } else {
                    char code_unit = static_cast<char>(c);
                    append_encoded(std::string_view(&code_unit, 1), special() ? special_query_set : query_set,
                                   *url_.query_);
                }
                break;

            case State::fragment:
                if (c != eof) {
                    char code_unit = static_cast<char>(c);
                    append_encoded(std::string_view(&code_unit, 1), fragment_set, *url_.fragment_);
                }
                break;
        }
        if (pointer_ == input_.size()) break;
    }
    url_.serialize();
    return std::move(url_);
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    return Parser(preprocess(input, storage), base).run();
}

std::expected<Url, ParseError> Url::parse(std::string_view input, std::string_view base) {
    auto parsed_base = parse(base);
    if (!parsed_base) return parsed_base;
    return parse(input, &*parsed_base);
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

void Url::serialize() {
    href_.clear();
    href_.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_.size() +
                  (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
    href_ += scheme_;
    href_ += ':';
    if (host_) {
        href_ += "//";
        if (!username_.empty() || !password_.empty()) {
            href_ += username_;
            if (!password_.empty()) {
                href_ += ':';
                href_ += password_;
            }
            href_ += '@';
        }
        href_ += *host_;
        if (port_) {
            href_ += ':';
            href_ += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
        // Keeps "//" at the start of a hostless path from reading as an authority.
        href_ += "/.";
    }
    href_ += path_;
    if (query_) {
        href_ += '?';
        href_ += *query_;
    }
    if (fragment_) {
        href_ += '#';
        href_ += *fragment_;
    }
}

std::string Url::host() const {
    if (!host_) return {};
    return port_ ? *host_ + ':' + std::to_string(*port_) : *host_;
}

std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string(); }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = parse(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    const SpecialScheme* special = find_special(scheme_);
    if (special == nullptr || scheme_ == "file") return "null";
    std::string out = scheme_ + "://" + *host_;
    if (port_) out += ':' + std::to_string(*port_);
    return out;
}

}  // namespace tamsel::url
