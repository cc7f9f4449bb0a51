// @brief Where the machine's ICU predates the UTS #46 data the URL Standard now uses.
#pragma once

#include <string>

namespace tamsel::url {

// Unicode 15.1 maps U+1E9E (capital sharp s) to U+00DF instead of "ss"; ICU
// before 74 still has the older mapping. Applied before ICU sees the domain.
inline void apply_newer_uts46_mappings(std::string& domain) {
    static constexpr std::string_view capital_sharp_s = "\xE1\xBA\x9E";
    static constexpr std::string_view sharp_s = "\xC3\x9F";
    for (std::size_t at = domain.find(capital_sharp_s); at != std::string::npos;
         at = domain.find(capital_sharp_s, at + sharp_s.size())) {
        domain.replace(at, capital_sharp_s.size(), sharp_s);
    }
}

}  // namespace tamsel::url
