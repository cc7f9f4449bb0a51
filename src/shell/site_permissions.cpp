/*
 * Keeps the user's per-site answers for the permissions is_kept allows, which is only
 * notifications. They sit in one vector, ordered from the oldest answer, with at most site_limit
 * entries. remember is the only way entries get in, from_json included, so its site check and cap
 * also hold for loaded data. to_json writes the answers as an object mapping each site to
 * {"notifications": "allow" or "deny"}.
 */
#include "shell/site_permissions.hpp"

#include <algorithm>
#include <array>

#include "url/url.hpp"

namespace tamsel::shell {
namespace {

// Searched linearly in both directions; a Permission without a row here has an empty name.
constexpr std::array<std::pair<Permission, std::string_view>, 2> permission_names{{
    {Permission::notifications, "notifications"},
    {Permission::clipboard_read, "clipboard-read"},
}};

}  // namespace

std::string_view permission_name(Permission permission) {
    for (const auto& [kind, name] : permission_names) {
        if (kind == permission) return name;
    }
    return "";
}

std::optional<Permission> permission_named(std::string_view name) {
    for (const auto& [kind, known] : permission_names) {
        if (known == name) return kind;
    }
    return std::nullopt;
}

bool is_site(std::string_view site) {
    auto address = url::Url::parse(site);
    return address && (address->scheme() == "https" || address->scheme() == "http") && address->origin() == site;
}

Answer SitePermissions::answer(std::string_view site, Permission permission) const {
    // A permission that is not kept, such as clipboard_read, always answers ask, whatever is
    // stored.
    if (!is_kept(permission)) return Answer::ask;
    auto it = std::ranges::find(notifications_, site, &std::pair<std::string, Answer>::first);
    return it == notifications_.end() ? Answer::ask : it->second;
}

void SitePermissions::remember(std::string_view site, Permission permission, Answer answer) {
    if (!is_kept(permission) || !is_site(site)) return;
    // Erasing first keeps one entry per site and moves a repeated answer to the newest end;
    // remembering ask only forgets the site.
    std::erase_if(notifications_, [&](const auto& entry) { return entry.first == site; });
    if (answer != Answer::ask) notifications_.emplace_back(site, answer);
    // At most one entry is added per call, so dropping the front one keeps the count at site_limit
    // by evicting the site answered longest ago.
    if (notifications_.size() > site_limit) notifications_.erase(notifications_.begin());
}

std::vector<std::pair<std::string, Answer>> SitePermissions::sites(Permission permission) const {
    return is_kept(permission) ? notifications_ : std::vector<std::pair<std::string, Answer>>{};
}

SitePermissions SitePermissions::from_json(const json::Json& data) {
    SitePermissions permissions;
    if (!data.is_object()) return permissions;
    // Sites are remembered in the order data.items() yields them, so beyond site_limit the
    // earliest ones yielded are evicted.
    for (const auto& [site, answers] : data.items()) {
        if (!answers.is_object()) continue;
        auto it = answers.find(permission_name(Permission::notifications));
        if (it == answers.end() || !it->is_string()) continue;
        // Any other string is skipped, and remember drops keys that fail is_site.
        if (*it == "allow") permissions.remember(site, Permission::notifications, Answer::allow);
        if (*it == "deny") permissions.remember(site, Permission::notifications, Answer::deny);
    }
    return permissions;
}

json::Json SitePermissions::to_json() const {
    json::Json out = json::Json::object();
    for (const auto& [site, answer] : notifications_) {
        // Entries never hold ask, so every answer that is not allow is written as deny.
        out[site][std::string(permission_name(Permission::notifications))] = answer == Answer::allow ? "allow" : "deny";
    }
    return out;
}

}  // namespace tamsel::shell
