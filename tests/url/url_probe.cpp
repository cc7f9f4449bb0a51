// Reads lines "input<TAB>base" (C escapes \t \n \r \\; an empty base means none)
// and prints each href, or "failure", for differential testing.
#include <iostream>
#include <string>

#include "support/escaped_line.hpp"
#include "url/url.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto [input, base] = tamsel::fakes::split_escaped_line(line);
        auto url = base.empty() ? tamsel::url::Url::parse(input) : tamsel::url::Url::parse(input, base);
        std::cout << (url ? url->href() : std::string("failure")) << '\n';
    }
}
