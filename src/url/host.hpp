// @brief The WHATWG host parser: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamsel::url {

// Parses `input` and returns the host's serialisation ("[::1]" for IPv6).
// `is_opaque` is true for URLs whose scheme is not special.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

// A domain that parsing would only lower-case: ASCII letters, digits, "-",
// "_" and dots, not ending in a number (which would make it IPv4).
bool is_plain_domain(std::string_view input);

// The Standard's "domain to ASCII" with beStrict false.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace tamsel::url
