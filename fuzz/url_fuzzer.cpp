// Parsing never crashes, and a serialised URL parses again to the same href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Split at the first NUL into input and base, so both are explored.
    std::size_t split = input.find('\0');
    auto url = split == std::string_view::npos
                   ? tamsel::url::Url::parse(input)
                   : tamsel::url::Url::parse(input.substr(0, split), input.substr(split + 1));
    if (url) {
        auto again = tamsel::url::Url::parse(url->href());
        if (!again || again->href() != url->href()) std::abort();
        (void)url->origin();
    }
    return 0;
}
