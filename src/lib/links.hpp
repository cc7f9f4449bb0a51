// @brief Links into the app, and addresses of the web app, as the pages they open.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamsel::lib {

// Longer links are refused unread.
inline constexpr std::size_t link_limit = 8 * 1024;

// The page of the web app at `base` that `link` opens, or why it opens none.
// A link into the app is "<scheme>://open/<path>?<query>#<fragment>" with
// one of `schemes`: its path, query and fragment replace the base address's,
// and nothing else of it is used, so the origin never changes. It is refused
// with credentials, a port or another host than "open", and with a path
// that is not what it says (one that parsing would resolve elsewhere: dot
// segments, a backslash, an empty first segment). An address of the web
// app's own origin opens as it is. Anything else is refused.
std::expected<url::Url, std::string> page_for_link(std::string_view link, const url::Url& base,
                                                   std::span<const std::string> schemes);

}  // namespace tamsel::lib
