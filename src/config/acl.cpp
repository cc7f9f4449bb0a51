/*
 * Decides whether a page may call a native command. A plugin command, or any command once
 * app_commands_checked is set, passes only when some allowed grant for it matches the request's
 * window, webview and origin and no denied grant does. Other application commands are refused as
 * not found.
 */
#include "config/acl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::config {
namespace {

bool matches(const std::vector<std::string>& patterns, std::string_view value) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return p == "*" || p == value; });
}

bool granted(const std::map<std::string, std::vector<CommandGrant>, std::less<>>& table,
             const CommandRequest& request) {
    auto it = table.find(request.command);
    // A command with no entry matches nothing, so it is refused when missing from the allowed
    // table and is not denied when missing from the denied table.
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
        return matches(grant.windows, request.window) && matches(grant.webviews, request.webview) &&
               matches(grant.origins, request.origin);
    });
}

}  // namespace

std::expected<void, std::string> authorize_command(const Acl& acl, const CommandRequest& request) {
    if (request.command.starts_with("plugin:") || acl.app_commands_checked) {
        // Denial wins: a command allowed for origin "*" but denied for one origin is refused from
        // that origin.
        if (granted(acl.allowed_commands, request) && !granted(acl.denied_commands, request)) return {};
        return std::unexpected(fmt::format("Command {} not allowed by ACL", request.command));
    }
    // The program registers no application commands of its own.
    return std::unexpected(fmt::format("Command {} not found", request.command));
}

}  // namespace tamsel::config
