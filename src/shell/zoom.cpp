/*
 * Steps a zoom level through the fixed zoom_steps table and keeps each site's last level in a list
 * ordered oldest first, capped at site_limit. Lookups and updates scan the list linearly. set
 * moves a site to the end, so from_json, which replays the saved array in order through set,
 * rebuilds the same recency.
 */
#include "shell/zoom.hpp"

#include <algorithm>
#include <cmath>

namespace tamsel::shell {
namespace {

// Levels are compared with room for what a file or an addition rounds.
constexpr double tolerance = 0.001;

}  // namespace

int zoom_percent(double level) { return static_cast<int>(std::lround(level * 100)); }

double zoom_in(double level) {
    for (double step : zoom_steps) {
        // With the tolerance, 1.0999 counts as 1.1, so zoom_in goes on to 1.25 rather than to a
        // step that looks the same.
        if (step > level + tolerance) return step;
    }
    // Beyond 3.0, the level is held at 3.0.
    return zoom_steps.back();
}

double zoom_out(double level) {
    for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it) {
        if (*it < level - tolerance) return *it;
    }
    return zoom_steps.front();
}

double SiteZoom::level(std::string_view site) const {
    auto it = std::ranges::find(sites_, site, &std::pair<std::string, double>::first);
    return it == sites_.end() ? 1.0 : it->second;
}

void SiteZoom::set(std::string_view site, double level) {
    std::erase_if(sites_, [&](const auto& entry) { return entry.first == site; });
    // Erasing first makes the site the most recent. A level of about 1.0 only removes it, which
    // matches level() reporting 1.0 for an absent site.
    if (std::abs(level - 1.0) > tolerance) sites_.emplace_back(site, level);
    // Trims from the front, where the sites zoomed longest ago are.
    if (sites_.size() > site_limit) sites_.erase(sites_.begin(), sites_.end() - site_limit);
}

SiteZoom SiteZoom::from_json(const json::Json& data) {
    SiteZoom zoom;
    if (!data.is_array()) return zoom;
    // Only the most recent can be kept; a file of many more costs no more.
    const std::size_t first = data.size() > site_limit ? data.size() - site_limit : 0;
    for (std::size_t i = first; i < data.size(); ++i) {
        const json::Json& entry = data[i];
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) continue;
        const double level = entry[1].get<double>();
        if (std::isfinite(level)) {
            // Levels outside 0.5 to 3.0 are clamped rather than dropped; a repeated site keeps the
            // later entry's level and position.
            zoom.set(entry[0].get<std::string>(), std::clamp(level, zoom_steps.front(), zoom_steps.back()));
        }
    }
    return zoom;
}

json::Json SiteZoom::to_json() const {
    json::Json out = json::Json::array();
    for (const auto& [site, level] : sites_) out.push_back({site, level});
    return out;
}

}  // namespace tamsel::shell
