// url_bench FILE ROUNDS MODE: parses every line of FILE, a JSON array
// [input, base or null], ROUNDS times, and prints ns per URL. MODE "href"
// also serialises each result, as a page reading the address does; MODE
// "check" only asks whether the input parses, as URL.canParse does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::vector<std::pair<std::string, std::optional<std::string>>> cases;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        auto item = nlohmann::json::parse(line);
        cases.emplace_back(item[0], item[1].is_null() ? std::nullopt : std::optional<std::string>(item[1]));
    }
    const int rounds = std::atoi(argv[2]);
    const bool href = std::string_view(argv[3]) == "href";
    std::size_t seen = 0;
    auto run = [&] {
        for (const auto& [input, base] : cases) {
            auto url = base ? tamsel::url::Url::parse(input, *base) : tamsel::url::Url::parse(input);
            seen += href ? (url ? url->href().size() : 0) : url.has_value();
        }
    };
    for (int i = 0; i < rounds / 10 + 1; ++i) run();  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) run();
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", elapsed / (static_cast<double>(rounds) * static_cast<double>(cases.size())));
    return seen == 0 && href ? 1 : 0;
}
