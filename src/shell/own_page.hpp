// @brief The program's own page in place of one that could not be shown: what happened, a Reload, and when to try
// again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tamsel::shell {

// The wait before retry number `attempt` (from 0): 2 s, doubling, at most 60 s.
std::chrono::seconds retry_delay(unsigned attempt);

// What the page says.
struct OwnPage {
    std::string_view title;     // of the document; empty leaves the window's own
    std::string_view heading;   // the product name
    std::string_view sentence;  // what happened, in one plain sentence
    std::string_view address;   // the page it stands for, which the button loads again
    std::string_view button;    // "Retry", "Reload"
    std::string_view note;      // what happens next by itself; empty for nothing
};

// The page, every text escaped for HTML. It asks nothing of the program: it
// is an ordinary page, whose button reloads the address it stands for.
std::string own_page(const OwnPage& page);

// "&", "<", ">", quotes as HTML character references.
std::string escape_html(std::string_view text);

}  // namespace tamsel::shell
