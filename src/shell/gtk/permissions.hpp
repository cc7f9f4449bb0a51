// @brief Pages asking for powers: notifications and reading the clipboard are asked of the user once per site, the rest
// refused at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject.hpp"
#include "shell/site_permissions.hpp"

namespace tamsel::shell::gtk {

// The answers this program keeps, shared by its windows, and written as soon
// as the user gives one.
struct PermissionStore {
    SitePermissions answers;
    std::function<void()> save;
    bool notifications_possible = false;  // a session bus to show them on
};

// The site of the page on show, as answers and zoom levels are kept by: its
// origin, "null" where it has none.
std::string site_of(WebKitWebView* view);

// A bar above the page asks "Allow" or "Block" for one site and one
// permission at a time; requests that come while it asks wait for the same
// answer. The answer to notifications is kept for the site; a clipboard read
// is asked each time, as WebKit does not say which frame asks. Closing the
// bar refuses for this run, so a page that asks a thousand times is asked
// once. Geolocation, camera, microphone and everything else are refused
// without a word, at once.
class PermissionPrompts {
public:
    PermissionPrompts(WebKitWebView* view, PermissionStore& store);
    PermissionPrompts(const PermissionPrompts&) = delete;
    PermissionPrompts& operator=(const PermissionPrompts&) = delete;
    ~PermissionPrompts();

    GtkWidget* widget() const { return bar_; }

private:
    struct Pending {
        std::string site;
        Permission permission;
        std::vector<GObjectPtr<WebKitPermissionRequest>> requests;
    };

    static gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request, PermissionPrompts* self);
    static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, PermissionPrompts* self);
    // What is known for the site without asking: allow, deny, or ask.
    Answer known_answer(const std::string& site, Permission permission) const;
    void show_next();
    void decide(Answer answer, bool remember);

    WebKitWebView* view_;
    PermissionStore& store_;
    std::deque<Pending> pending_;  // the front one is on show
    std::set<std::pair<std::string, Permission>> refused_this_run_;
    GtkWidget* bar_;  // owned by the window once placed
    GtkWidget* question_;
};

}  // namespace tamsel::shell::gtk
