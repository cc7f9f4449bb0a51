// Reads lines "input<TAB>base" (C escapes \t \n \r \\; an empty base means none)
// and prints each href, or "failure", for differential testing.
#include <iostream>
#include <string>

#include "url/url.hpp"

namespace {

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[++i]) {
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                out.push_back('\\');
                out.push_back(text[i]);
                break;
        }
    }
    return out;
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::size_t tab = line.find('\t');
        std::string input = unescape(std::string_view(line).substr(0, tab));
        std::string base = tab == std::string::npos ? std::string() : unescape(std::string_view(line).substr(tab + 1));
        auto url = base.empty() ? tamsel::url::Url::parse(input) : tamsel::url::Url::parse(input, base);
        std::cout << (url ? url->href() : std::string("failure")) << '\n';
    }
}
