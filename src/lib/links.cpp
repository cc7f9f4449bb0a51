/*
 * Decides which page of the web app a link opens. An http or https address must have the base's
 * origin and opens unchanged. A link in one of the accepted schemes is checked, and then only its
 * path, query and fragment are put onto the base address. Each refusal comes back as a sentence
 * saying why.
 */
#include "lib/links.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::lib {
namespace {

std::unexpected<std::string> refused(std::string_view why) { return std::unexpected(std::string(why)); }

// The path as the link writes it, between its host and its query or fragment.
std::string_view written_path(std::string_view link) {
    const std::size_t authority = link.find("://");
    if (authority == std::string_view::npos) return {};
    const std::size_t after_host = link.find_first_of("/?#", authority + 3);
    if (after_host == std::string_view::npos || link[after_host] != '/') return {};
    const std::string_view rest = link.substr(after_host);
    return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::expected<url::Url, std::string> page_for_link(std::string_view link, const url::Url& base,
                                                   std::span<const std::string> schemes) {
    if (link.size() > link_limit) return refused(fmt::format("it is longer than {} bytes", link_limit));
    auto parsed = url::Url::parse(link);
    if (!parsed) return refused(fmt::format("it is not an address: {}", url::message(parsed.error())));
    if (parsed->scheme() == "http" || parsed->scheme() == "https") {
        if (parsed->origin() != base.origin()) return refused("it is an address of another site than the web app");
        return std::move(*parsed);
    }
    if (std::ranges::find(schemes, parsed->scheme()) == schemes.end()) {
        return refused(fmt::format("the program answers no `{}:` links", parsed->scheme()));
    }
    if (!parsed->has_host() || parsed->hostname() != "open" || !parsed->username().empty() ||
        !parsed->password().empty() || parsed->port_number()) {
        return refused("a link into the app is <scheme>://open/<path>, without credentials or a port");
    }
    const std::string_view path = parsed->pathname();
    // The path as written is compared with the parser's path, so any rewriting by the parser, such
    // as collapsed dot segments, makes them differ and the link is refused. Backslashes and a
    // leading "//" are refused outright.
    if (written_path(link) != path || path.find('\\') != std::string_view::npos || path.starts_with("//")) {
        return refused("its path is not what it says: it would be read as another");
    }
    auto page = base.with_path_query_fragment_of(*parsed);
    // A second check after the parts are joined: the page must keep the base's origin and, when
    // the link had a path, that same path.
    if (!page || page->origin() != base.origin() || (!path.empty() && page->pathname() != path)) {
        return refused("its path is not what it says: it would be read as another");
    }
    return std::move(*page);
}

}  // namespace tamsel::lib
