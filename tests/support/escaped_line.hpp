// Lines "input<TAB>base" with \t, \n, \r and \\ escaped as in C, the format
// url_probe and the URL benchmark read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tamsel::fakes {

inline std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (char c = text[++i]) {
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default: out += {'\\', c}; break;
        }
    }
    return out;
}

// The input and the base (empty when none) of one line.
inline std::pair<std::string, std::string> split_escaped_line(std::string_view line) {
    std::size_t tab = line.find('\t');
    return {unescape(line.substr(0, tab)), tab == std::string_view::npos ? std::string() : unescape(line.substr(tab + 1))};
}

}  // namespace tamsel::fakes
