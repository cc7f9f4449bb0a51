// Parsing never crashes, a serialised URL parses again to the same href, and
// a base given as text (parsed only when the address needs it) gives what the
// same base parsed first gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

using tamsel::url::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Split at the first NUL into input and base, so both are explored.
    std::size_t split = input.find('\0');
    auto url = split == std::string_view::npos ? Url::parse(input)
                                               : Url::parse(input.substr(0, split), input.substr(split + 1));
    if (split != std::string_view::npos) {
        auto base = Url::parse(input.substr(split + 1));
        auto eager = base ? Url::parse(input.substr(0, split), &*base) : base;
        if (url.has_value() != eager.has_value() || (url && url->href() != eager->href())) std::abort();
    }
    if (url) {
        auto again = Url::parse(url->href());
        if (!again || again->href() != url->href()) std::abort();
        (void)url->origin();
    }
    return 0;
}
