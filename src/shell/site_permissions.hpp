// @brief What the user answered when a site asked for a permission, kept across restarts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_reader.hpp"

namespace tamsel::shell {

// The file in the program's data directory that keeps the answers; removing
// it makes every site ask again.
inline constexpr std::string_view permissions_file_name = "permissions.json";

// The permissions a page may be given after asking the user; all others are refused unasked.
enum class Permission { notifications, clipboard_read };

enum class Answer { ask, allow, deny };

// Whether an answer for `permission` may be kept for a site. Notifications:
// WebKit never offers them to a frame of another site. Reading the
// clipboard: WebKit does not say which frame asks, so an answer kept for the
// page's site could reach a frame of another; it is asked each time.
constexpr bool is_kept(Permission permission) { return permission == Permission::notifications; }

// Whether `site` is an origin that answers may be kept for: the serialised
// origin of an http or https address, never an opaque one ("null").
bool is_site(std::string_view site);

// The answers to kept permissions, for at most `site_limit` sites: beyond
// it, the site answered longest ago goes first.
class SitePermissions {
public:
    static constexpr std::size_t site_limit = 1000;

    // `ask` until the user answered for that site.
    Answer answer(std::string_view site, Permission permission) const;
    // Keeps an answer; one for a permission that is not kept, or for
    // something that is not a site, is not.
    void remember(std::string_view site, Permission permission, Answer answer);

    // The sites with an answer for `permission`, and their answers.
    std::vector<std::pair<std::string, Answer>> sites(Permission permission) const;

    // What cannot be kept, and unknown permissions or answers, are skipped.
    static SitePermissions from_json(const json::Json& data);
    json::Json to_json() const;

private:
    std::vector<std::pair<std::string, Answer>> notifications_;  // answered longest ago first
};

// "notifications", "clipboard-read": the names the file and pages use.
std::string_view permission_name(Permission permission);
std::optional<Permission> permission_named(std::string_view name);

}  // namespace tamsel::shell
