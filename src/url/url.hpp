// @brief WHATWG URL Standard: parsing against an optional base, serialising, components.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::url {

struct Components;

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

// A parsed, absolute URL, held as its href and the places of its components
// in it: reading the href or a component costs nothing.
class Url {
public:
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
    static std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

    const std::string& href() const { return href_; }
    std::string_view scheme() const { return part(0, scheme_end_); }
    std::string protocol() const { return std::string(scheme()) + ':'; }
    std::string_view username() const { return has_host_ ? part(scheme_end_ + 3, username_end_) : std::string_view(); }
    std::string_view password() const;
    std::string host() const;
    std::string_view hostname() const { return part(host_start_, host_end_); }
    std::string port() const { return port_ ? std::to_string(*port_) : std::string(); }
    std::optional<std::uint16_t> port_number() const { return port_; }
    std::string_view pathname() const {
        return part(path_start_, query_start_ < npos ? query_start_ : fragment_or_end());
    }
    std::string search() const;
    std::string hash() const;
    std::string origin() const;

    // This URL's scheme, credentials, host and port with the path, query and
    // fragment of `from`, taken as their parsers serialised them and parsed
    // again under this URL's scheme, so that nothing of `from` can change
    // what comes before the path. An empty path of `from` is "/".
    std::expected<Url, ParseError> with_path_query_fragment_of(const Url& from) const;

    bool has_host() const { return has_host_; }
    bool has_query() const { return query_start_ != npos; }
    bool has_fragment() const { return fragment_start_ != npos; }
    // An opaque path (mailto:, data:, ...) means the URL cannot serve as a base.
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class Parser;
    static constexpr std::uint32_t npos = UINT32_MAX;
    Url() = default;
    Components components() const;

    std::string_view part(std::uint32_t begin, std::uint32_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }
    std::uint32_t fragment_or_end() const {
        return fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
    }

    // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
    std::string href_;
    std::uint32_t scheme_end_ = 0;    // the ":" after the scheme
    std::uint32_t username_end_ = 0;  // where the username ends; the host's start when there is no password
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::uint32_t query_start_ = npos;     // the "?" before the query
    std::uint32_t fragment_start_ = npos;  // the "#" before the fragment
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

}  // namespace tamsel::url
