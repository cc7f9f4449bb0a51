/*
 * Wraps one libcurl easy handle per HttpClient and streams each GET response into a
 * ResponseReader. create sets up the handle once: protocols, redirect limit, TLS checks, stall
 * timeout and certificate overrides. get builds the request's header list, points libcurl's header
 * and body callbacks at a Transfer on its own stack frame, and runs the transfer. on_header
 * rebuilds the head for each response of a redirect chain, so only the last response's status and
 * headers remain; on_body hands that head to the reader once, before the first body piece.
 * Afterwards get checks, in this order, for a callback failure, a reader stop and a libcurl error.
 */
#include "updater/http/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "build_info.hpp"
#include "platform/unique_handle.hpp"

namespace tamsel::updater {
namespace {

// Both ends of both views are passed to std::equal, so views of different lengths compare unequal.
// The casts keep bytes above 127 from reaching tolower as negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Header lines arrive with their line ending, so the back also sheds \r and \n: " text/html\r\n"
// becomes "text/html".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

using CurlList = platform::UniqueHandle<curl_slist*, curl_slist_free_all>;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    // The caller's reader, which receives the head and the body pieces of this transfer.
    ResponseReader& reader;
    ResponseHead head;
    bool head_complete = false;  // the blank line after the last response's headers came
    // Set once on_head has been called, so the reader hears of the head at most once per transfer.
    bool head_delivered = false;
    // Set when the reader refused the head or a body piece. get then reports that as an ordinary
    // end, not as an error.
    bool stopped_by_reader = false;
    std::string failure;  // why a callback ended the transfer

    // The first call fills the reason phrase from the status code and asks the reader. Later calls
    // only repeat whether the reader let the transfer go on.
    bool deliver_head() {
        if (head_delivered) return !stopped_by_reader;
        head_delivered = true;
        head.reason = std::string(reason_phrase(head.status));
        if (!reader.on_head(head)) stopped_by_reader = true;
        return !stopped_by_reader;
    }
};

// Nothing thrown may unwind through libcurl: an exception ends the transfer,
// and the request fails with what it said.
template <typename Step>
std::size_t guarded(Transfer& transfer, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        transfer.failure = "out of memory while receiving the response";
    } catch (const std::exception& error) {
        transfer.failure = error.what();
    }
    // Returning 0 to libcurl ends the transfer with a write error. The non-empty failure then
    // makes get report the caught message instead of libcurl's code.
    return 0;
}

// Every response of a redirect chain starts with a status line; only the
// last one's head counts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, [&]() -> std::size_t {
        // libcurl passes size * count bytes, and they are not NUL-terminated, so the view is built
        // from that length.
        std::string_view line(data, size * count);
        // A bare line ends one response's head. After a redirect, the next status line starts a
        // new head.
        if (line == "\r\n" || line == "\n") {
            transfer.head_complete = true;
        } else if (line.starts_with("HTTP/")) {
            // Resetting the head on every status line drops the headers of earlier responses, so
            // after a 302 and then a 200 the reader sees only the 200's headers.
            transfer.head = ResponseHead{};
            transfer.head_complete = false;
            // The status is parsed from the digits after the first space: "HTTP/1.1 404 Not Found"
            // gives 404 and "HTTP/2 200" gives 200. A line with no space leaves the status at 0.
            std::size_t space = line.find(' ');
            if (space != std::string_view::npos)
                transfer.head.status = std::strtol(line.data() + space + 1, nullptr, 10);
        } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            // The line is split at its first colon only, so a value that holds colons keeps them.
            transfer.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                               std::string(trim(line.substr(colon + 1))));
        }
        // Returning the full length tells libcurl the line was taken. Lines of any other shape are
        // accepted and ignored.
        return size * count;
    });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, [&]() -> std::size_t {
        // The head goes to the reader before the first body piece. If on_head refuses it,
        // returning 0 stops libcurl before any body reaches the reader.
        if (!transfer.deliver_head()) return 0;
        if (!transfer.reader.on_body({data, size * count})) {
            // libcurl reports a write error both for this stop and for a real failure, so this
            // flag is how get tells them apart.
            transfer.stopped_by_reader = true;
            return 0;
        }
        return size * count;
    });
}

void initialize_curl_once() {
    static std::once_flag once;
    // curl_global_init must run before any easy handle is made. call_once runs it exactly once
    // even when clients are created from several threads; its result is not checked.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The handle is kept behind a pointer so that the error buffer's address, which create gives to
// libcurl, stays the same when an HttpClient is moved.
struct HttpClient::Handle {
    platform::UniqueHandle<CURL*, curl_easy_cleanup> curl;
    // libcurl writes its detailed failure message here. get clears it before each transfer so that
    // an earlier message is never reported again.
    char error[CURL_ERROR_SIZE] = {};
    // Remembered so that get can explain an unsupported-protocol failure as a refused redirect.
    bool https_redirects_only = false;
};

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Only one leading "+" is skipped. Signs, spaces or a bare "+" give nothing.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t total = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is checked before multiplying. For "18446744073709551616", the last step has
        // total 1844674407370955161 and digit 6. Since (max - 6) / 10 is 1844674407370955160, the
        // value is refused, while "...615" is accepted as UINT64_MAX.
        if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
        total = total * 10 + digit;
    }
    return total;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
    auto value = header("Content-Length");
    // A missing header and an unusable value both give nothing, so callers cannot tell the two
    // apart.
    return value ? parse_content_length(*value) : std::nullopt;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    // The headers are scanned in arrival order, so when a header repeats, the first one wins.
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
// Defaulted in this file, where Handle is a complete type, so that unique_ptr can destroy it.
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(const HttpSettings& settings) {
    initialize_curl_once();
    auto handle = std::make_unique<Handle>();
    handle->curl.reset(curl_easy_init());
    CURL* curl = handle->curl.get();
    if (curl == nullptr) return std::unexpected(std::string("failed to create the HTTP client"));
    handle->https_redirects_only = settings.https_redirects_only;

    // Built on first use and then shared by every client.
    static const std::string user_agent = fmt::format("{}/{}", build_info::updater_name, build_info::updater_version);
    // The && chain stops at the first option that fails, and create reports a single general
    // failure. VERIFYHOST 2 checks the certificate's name and 0 skips the check. NOSIGNAL keeps
    // libcurl from using signals for its timeouts. LOW_SPEED_LIMIT 1 together with LOW_SPEED_TIME
    // ends a transfer that stays under one byte a second for stall_limit seconds.
    bool ok =
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, settings.https_redirects_only ? "https" : "http,https") ==
            CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit.count())) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle->error) == CURLE_OK;
    // An empty string makes libcurl offer every encoding it supports and decode the body before
    // the write callback sees it.
    if (settings.accept_compressed) ok = ok && curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    // The OpenSSL convention for replacing the system's trusted certificates.
    if (const char* file = std::getenv("SSL_CERT_FILE"))
        ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO, file) == CURLE_OK;
    if (const char* dir = std::getenv("SSL_CERT_DIR"))
        ok = ok && curl_easy_setopt(curl, CURLOPT_CAPATH, dir) == CURLE_OK;
    if (!ok) return std::unexpected(std::string("failed to configure the HTTP client"));
    return HttpClient(std::move(handle));
}

std::expected<ResponseHead, std::string> HttpClient::get(const url::Url& url, const Headers& headers,
                                                         ResponseReader& reader) {
    CURL* curl = handle_->curl.get();
    // The list is rebuilt for every request. The handle keeps only its pointer, so the list must
    // outlive curl_easy_perform.
    CurlList list;
    for (const auto& [name, value] : headers) {
        std::string line = fmt::format("{}: {}", name, value);
        // curl_slist_append returns the head of the grown list, or null, leaving the old list
        // intact. The guard gives up the old pointer without freeing it and takes the returned
        // one, so the list is freed exactly once.
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (appended == nullptr) return std::unexpected(std::string("out of memory"));
        (void)list.release();
        list.reset(appended);
    }
    // The callbacks reach this stack object through HEADERDATA and WRITEDATA, so it must live
    // until curl_easy_perform returns.
    Transfer transfer{reader, {}, false, false, false, {}};
    handle_->error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.href().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode result = curl_easy_perform(curl);
    // Cleared before the list is freed on return, so the reused handle never points at freed
    // memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (transfer.failure.empty() && result == CURLE_OK) {
        // When no body byte arrived, for example with a 204, the head has not reached the reader
        // yet, so it is delivered here.
        transfer.deliver_head();  // a response without a body
    } else if (transfer.failure.empty() && transfer.head_complete && !transfer.head_delivered) {
        // An answer whose body never came: the reader learns of the answer,
        // and then of the failure.
        transfer.head_delivered = true;
        transfer.head.reason = std::string(reason_phrase(transfer.head.status));
        (void)reader.on_head(transfer.head);
    }
    // An exception in a callback takes precedence over everything else, a reader stop included,
    // because it is what ended the transfer.
    if (!transfer.failure.empty()) {
        return std::unexpected(fmt::format("error sending request for url ({}): {}", url.href(), transfer.failure));
    }
    // A reader that stopped the transfer gets the head back as a success. fetch in download.cpp
    // then reads its own reader's fields to learn why.
    if (transfer.stopped_by_reader) return transfer.head;
    if (result != CURLE_OK) {
        // libcurl's detailed message is preferred; the generic text for the result code is the
        // fallback.
        std::string detail = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(result);
        // With https-only redirects, libcurl reports a redirect to a non-https address as an
        // unsupported protocol, so the message says so.
        if (result == CURLE_UNSUPPORTED_PROTOCOL && handle_->https_redirects_only) {
            detail = "redirected to an address without https, which is refused";
        }
        return std::unexpected(fmt::format("error sending request for url ({}): {}", url.href(), detail));
    }
    return transfer.head;
}

std::string_view reason_phrase(long status) {
    // Codes outside this table, 0 included, give "", which then becomes the head's reason.
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

Headers with_accept(Headers headers, std::string_view value) {
    // An Accept header in any letter case is left as it is, so the caller's choice wins over
    // `value`. The headers are taken by value and the copy is returned.
    bool has_accept = std::any_of(headers.begin(), headers.end(),
                                  [](const auto& header) { return equals_ignoring_case(header.first, "accept"); });
    if (!has_accept) headers.emplace_back("Accept", std::string(value));
    return headers;
}

}  // namespace tamsel::updater
