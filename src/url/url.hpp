// @brief WHATWG URL Standard: parsing against an optional base, serialising, components.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::url {

enum class ParseError {
    relative_url_without_base,
    relative_url_with_opaque_base,
    empty_host,
    invalid_domain_character,
    invalid_international_domain_name,
    invalid_ipv4_address,
    invalid_ipv6_address,
    invalid_port,
    credentials_without_host,
};

std::string_view message(ParseError error);

// A parsed, absolute URL. Components are kept in their serialised forms; the
// href is assembled once at the end of parsing, so reading it costs nothing.
class Url {
public:
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
    static std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

    const std::string& href() const { return href_; }
    std::string_view scheme() const { return scheme_; }
    std::string protocol() const { return scheme_ + ':'; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;
    std::string hostname() const { return host_.value_or(std::string()); }
    std::string port() const { return port_ ? std::to_string(*port_) : std::string(); }
    std::optional<std::uint16_t> port_number() const { return port_; }
    const std::string& pathname() const { return path_; }
    std::string search() const;
    std::string hash() const;
    std::string origin() const;

    bool has_host() const { return host_.has_value(); }
    bool has_query() const { return query_.has_value(); }
    bool has_fragment() const { return fragment_.has_value(); }
    // An opaque path (mailto:, data:, ...) means the URL cannot serve as a base.
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class Parser;
    Url() = default;
    void serialize();

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;  // serialised host ("[::1]" for IPv6)
    std::optional<std::uint16_t> port_;
    // A list path is held serialised: "" is the empty list, "/a/b" is ["a", "b"].
    std::string path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

}  // namespace tamsel::url
