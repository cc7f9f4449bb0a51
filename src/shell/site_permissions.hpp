// @brief What the user answered when a site asked for a permission, kept across restarts.
#pragma once

#include <map>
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

// The permissions a site may be given after asking the user; all others are refused unasked.
enum class Permission { notifications, clipboard_read };

enum class Answer { ask, allow, deny };

class SitePermissions {
public:
    // `ask` until the user answered for that site.
    Answer answer(std::string_view site, Permission permission) const;
    void remember(std::string_view site, Permission permission, Answer answer);

    // The sites with an answer for `permission`, and their answers.
    std::vector<std::pair<std::string, Answer>> sites(Permission permission) const;

    // Unknown sites, permissions or answers in the document are skipped.
    static SitePermissions from_json(const json::Json& data);
    json::Json to_json() const;

private:
    std::map<std::pair<std::string, Permission>, Answer, std::less<>> answers_;
};

// "notifications", "clipboard-read": the names the file and pages use.
std::string_view permission_name(Permission permission);
std::optional<Permission> permission_named(std::string_view name);

}  // namespace tamsel::shell
