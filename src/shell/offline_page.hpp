// @brief The program's own page for a page that could not be loaded: what failed, a Retry, and when to try again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tamsel::shell {

// The wait before retry number `attempt` (from 0): 2 s, doubling, at most 60 s.
std::chrono::seconds retry_delay(unsigned attempt);

// The page, every text escaped for HTML: the product name as its heading, one
// plain sentence of what failed, and a Retry button that loads `address`
// again, with a note that it is tried again by itself when it is. It asks
// nothing of the program: it is an ordinary page.
std::string offline_page(std::string_view product_name, std::string_view sentence, std::string_view address,
                         bool retries_by_itself);

// "&", "<", ">", quotes as HTML character references.
std::string escape_html(std::string_view text);

}  // namespace tamsel::shell
