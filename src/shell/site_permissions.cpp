#include "shell/site_permissions.hpp"

#include <array>

namespace tamsel::shell {
namespace {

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

Answer SitePermissions::answer(std::string_view site, Permission permission) const {
    auto it = answers_.find(std::pair{std::string(site), permission});
    return it == answers_.end() ? Answer::ask : it->second;
}

void SitePermissions::remember(std::string_view site, Permission permission, Answer answer) {
    if (answer == Answer::ask) {
        answers_.erase(std::pair{std::string(site), permission});
    } else {
        answers_[{std::string(site), permission}] = answer;
    }
}

std::vector<std::pair<std::string, Answer>> SitePermissions::sites(Permission permission) const {
    std::vector<std::pair<std::string, Answer>> out;
    for (const auto& [key, answer] : answers_) {
        if (key.second == permission) out.emplace_back(key.first, answer);
    }
    return out;
}

SitePermissions SitePermissions::from_json(const json::Json& data) {
    SitePermissions permissions;
    if (!data.is_object()) return permissions;
    for (const auto& [site, answers] : data.items()) {
        if (!answers.is_object()) continue;
        for (const auto& [kind, name] : permission_names) {
            auto it = answers.find(name);
            if (it == answers.end() || !it->is_string()) continue;
            if (*it == "allow") permissions.remember(site, kind, Answer::allow);
            if (*it == "deny") permissions.remember(site, kind, Answer::deny);
        }
    }
    return permissions;
}

json::Json SitePermissions::to_json() const {
    json::Json out = json::Json::object();
    for (const auto& [key, answer] : answers_) {
        out[key.first][std::string(permission_name(key.second))] = answer == Answer::allow ? "allow" : "deny";
    }
    return out;
}

}  // namespace tamsel::shell
