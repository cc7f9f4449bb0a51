// @brief Access-control data for page requests of native commands, and the one check they all pass.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::config {

// Where a grant applies; "*" matches anything.
struct CommandGrant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> origins;
};

// Capabilities applied to the permission catalogue. This program grants
// nothing, so every member stays empty.
struct Acl {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<std::string, std::vector<std::string>, std::less<>> command_scopes;
    std::vector<std::string> global_scopes;
    // No access manifest covers application commands, so they skip the check.
    bool app_commands_checked = false;
};

struct CommandRequest {
    std::string_view command;  // "plugin:<module>|<command>" or an application command
    std::string_view window;
    std::string_view webview;
    std::string_view origin;
};

// Decides a page's request for a native command. Any bridge between pages and
// native code must ask here first. The error text is what the page receives.
std::expected<void, std::string> authorize_command(const Acl& acl, const CommandRequest& request);

}  // namespace tamsel::config
