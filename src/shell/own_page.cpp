#include "shell/own_page.hpp"

#include <algorithm>

namespace tamsel::shell {

std::chrono::seconds retry_delay(unsigned attempt) {
    constexpr std::chrono::seconds first{2}, longest{60};
    // Clamping the attempt to 5 keeps the shift small: waits of 2, 4, 8, 16 and 32 s, then 60 s
    // from attempt 5 on, where 64 s is capped.
    return std::min(first * (1u << std::min(attempt, 5u)), longest);
}

std::string escape_html(std::string_view text) {
    std::string out;
    // Byte by byte, so UTF-8 passes unchanged; only the five ASCII characters become references.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string own_page(const OwnPage& page) {
    // An empty title still writes a title element, with nothing in it. The button reloads the
    // current document, while `address` is only displayed.
    std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escape_html(page.title) +
                      "</title><style>"
                      "body{font:16px system-ui,sans-serif;color:#1f2933;background:#f4f6f9;margin:0;display:flex;"
                      "align-items:center;justify-content:center;min-height:100vh}"
                      "main{max-width:32em;padding:2em}h1{font-size:1.6em;margin:0 0 .5em}"
                      "p{line-height:1.5}.address{color:#52606d;word-break:break-all}.note{color:#52606d}"
                      "button{font:inherit;padding:.5em 1.5em;border:0;border-radius:6px;background:#1f6fae;"
                      "color:#fff;cursor:pointer}"
                      "</style></head><body><main><h1>" +
                      escape_html(page.heading) + "</h1><p>" + escape_html(page.sentence) +
                      "</p><p class=\"address\">" + escape_html(page.address) +
                      "</p><p><button id=\"retry\" autofocus onclick=\"location.reload()\">" +
                      escape_html(page.button) + "</button></p>";
    // An empty note adds no paragraph at all, unlike the other fields, whose elements are written
    // even when empty.
    if (!page.note.empty()) out += "<p class=\"note\">" + escape_html(page.note) + "</p>";
    return out + "</main></body></html>";
}

}  // namespace tamsel::shell
