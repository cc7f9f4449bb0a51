// url_bench FILE ROUNDS: parses every line "input<TAB>base" of FILE (escaped
// as for url_probe) ROUNDS times, base included, and prints ns per URL.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/escaped_line.hpp"
#include "url/url.hpp"


int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::vector<std::pair<std::string, std::string>> cases;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        cases.push_back(tamsel::fakes::split_escaped_line(line));
    }
    const int rounds = std::atoi(argv[2]);
    std::size_t hrefs = 0;
    auto run = [&] {
        for (const auto& [input, base] : cases) {
            auto url = base.empty() ? tamsel::url::Url::parse(input) : tamsel::url::Url::parse(input, base);
            if (url) hrefs += url->href().size();
        }
    };
    for (int i = 0; i < rounds / 10 + 1; ++i) run();  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) run();
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", elapsed / (static_cast<double>(rounds) * cases.size()));
    return hrefs == 0 ? 1 : 0;
}
