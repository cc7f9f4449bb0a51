// @brief The updater's HTTP client over libcurl: GET with headers, redirects, TLS checks, streamed bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace tamsel::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Redirects are followed to https only, so an https address stays https.
    bool https_redirects_only = false;
    // A transfer that receives less than a byte a second for this long is
    // stalled and ends; a slow one that still moves does not.
    std::chrono::seconds stall_limit{300};
    // Asks for a compressed body (gzip and the others libcurl decodes); the
    // reader gets it decoded.
    bool accept_compressed = false;
};

struct ResponseHead {
    long status = 0;
    std::string reason;  // the standard reason phrase of `status`
    Headers headers;

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The announced length of the body, when the server gave a usable one.
    std::optional<std::uint64_t> content_length() const;
};

// A Content-Length value counts only when the whole of it is an unsigned
// 64-bit decimal number, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Receives a response as it arrives. Returning false from either call ends
// the transfer; that is not a failure of the request. An exception thrown
// from either call ends the transfer as a failure.
class ResponseReader {
public:
    virtual ~ResponseReader() = default;
    virtual bool on_head(const ResponseHead& head) = 0;
    virtual bool on_body(std::span<const char> piece) = 0;
};

class HttpClient {
public:
    // The User-Agent is the updater's product token; proxies come from the
    // standard environment variables; redirects are followed, at most 10, to
    // http and https only (https only when the settings say so). Trusted
    // certificates are the system's, or those of SSL_CERT_FILE / SSL_CERT_DIR
    // where set.
    static std::expected<HttpClient, std::string> create(const HttpSettings& settings);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Fails with the client's message when the request fails or the body breaks off.
    std::expected<ResponseHead, std::string> get(const url::Url& url, const Headers& headers, ResponseReader& reader);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The reason phrase registered for an HTTP status code ("Not Found" for 404), or "" when unknown.
std::string_view reason_phrase(long status);

// Adds an Accept header with `value` unless `headers` already hold one.
Headers with_accept(Headers headers, std::string_view value);

}  // namespace tamsel::updater
