/*
 * Builds the HTML page shown when a page fails to load, passing every text it interpolates through
 * escape_html, and computes the back-off between automatic retries.
 */
#include "shell/offline_page.hpp"

#include <algorithm>

namespace tamsel::shell {

std::chrono::seconds retry_delay(unsigned attempt) {
    constexpr std::chrono::seconds first{2}, longest{60};
    // The attempt is clamped to 5 before the shift, so the shift stays small. The waits are 2, 4,
    // 8, 16 and 32 s, then 64 s capped to 60 s from attempt 5 on.
    return std::min(first * (1u << std::min(attempt, 5u)), longest);
}

std::string escape_html(std::string_view text) {
    std::string out;
    // Works byte by byte, so UTF-8 sequences pass through unchanged; only the five ASCII
    // characters are replaced.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The apostrophe is replaced too, so the text can also sit inside single-quoted
            // attribute values.
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string offline_page(std::string_view product_name, std::string_view sentence, std::string_view address,
                         bool retries_by_itself) {
    const std::string name = escape_html(product_name);
    // The button runs location.reload(), which reloads whatever document the view is showing;
    // `address` appears only as text.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Cannot load the page</title><style>"
           "body{font:16px system-ui,sans-serif;color:#1f2933;background:#f4f6f9;margin:0;display:flex;"
           "align-items:center;justify-content:center;min-height:100vh}"
           "main{max-width:32em;padding:2em}h1{font-size:1.6em;margin:0 0 .5em}"
           "p{line-height:1.5}.address{color:#52606d;word-break:break-all}.note{color:#52606d}"
           "button{font:inherit;padding:.5em "
           "1.5em;border:0;border-radius:6px;background:#1f6fae;color:#fff;cursor:pointer}"
           "</style></head><body><main><h1>" +
           name + "</h1><p>" + escape_html(sentence) + "</p><p class=\"address\">" + escape_html(address) +
           "</p><p><button id=\"retry\" autofocus onclick=\"location.reload()\">Retry</button></p>" +
           (retries_by_itself ? "<p class=\"note\">It tries again by itself, and at once when the network comes back.</p>"
                              : "") +
           "</main></body></html>";
}

}  // namespace tamsel::shell
