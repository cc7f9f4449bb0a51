// @brief Page zoom: the steps browsers use, and the level each site was last given.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.hpp"

namespace tamsel::shell {

// From 50% to 300%, as browsers step.
inline constexpr std::array<double, 13> zoom_steps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The level as people read it: 1.25 is 125.
int zoom_percent(double level);

// The next step above or below `level`, staying at the ends.
double zoom_in(double level);
double zoom_out(double level);

// The zoom of each site (an origin, "https://app.example"), kept across
// restarts. Sites at 100% are not kept; beyond `site_limit` sites the one
// zoomed longest ago goes first.
class SiteZoom {
public:
    static constexpr std::size_t site_limit = 1000;

    double level(std::string_view site) const;
    void set(std::string_view site, double level);

    // The document's sites, the most recent last, levels kept to the steps' range.
    static SiteZoom from_json(const json::Json& data);
    json::Json to_json() const;

private:
    std::vector<std::pair<std::string, double>> sites_;  // zoomed longest ago first
};

}  // namespace tamsel::shell
