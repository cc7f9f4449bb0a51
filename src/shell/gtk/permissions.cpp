/*
 * Decides WebKit's permission requests and permission-state queries for one view, and asks the
 * user through a bar when no answer is known, one site and permission at a time. on_request and
 * on_query both go through known_answer, which checks the session-bus flag for notifications, then
 * this run's refusals, then the stored answers. Unanswered requests are held by reference in
 * pending_, grouped by site and permission. The front group is on show, and decide answers every
 * request in it, records the answer and shows the next group. Requests still pending when the
 * object is destroyed are denied.
 */
#include "shell/gtk/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "log/log.hpp"
#include "shell/gtk/page_bar.hpp"
#include "url/url.hpp"

namespace tamsel::shell::gtk {
namespace {

// Only notification and clipboard requests map to a Permission; any other kind yields nullopt,
// which on_request denies at once.
std::optional<Permission> permission_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission::clipboard_read;
    return std::nullopt;
}

// The clipboard's question names no site: it may be a frame's of another.
std::string question(const std::string& site, Permission permission) {
    // Any permission other than notifications gets the clipboard wording.
    if (permission != Permission::notifications) return "A page in this window wants to read what you copied.";
    auto host = url::Url::parse(site);
    return fmt::format("{} wants to show notifications.", host && host->has_host() ? host->host() : site);
}

}  // namespace

std::string site_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    auto address = url::Url::parse(uri != nullptr ? uri : "");
    // A null URI is parsed as the empty string, and an address that does not parse gives the site
    // key "null".
    return address ? address->origin() : "null";
}

PermissionPrompts::PermissionPrompts(WebKitWebView* view, PermissionStore& store)
    : view_(view), store_(store), bar_(page_bar("A page asks")), question_(bar_text()) {
    // The bar holds, in order, the question, Block, Allow and a close button. Block and Allow
    // answer with remember set; the close button denies without remembering, so decide records the
    // refusal for this run only.
    GtkWidget* box = bar_;
    gtk_box_append(GTK_BOX(box), question_);
    gtk_box_append(
        GTK_BOX(box),
        bar_button("_Block", G_CALLBACK(+[](PermissionPrompts* self) { self->decide(Answer::deny, true); }), this));
    GtkWidget* allow =
        bar_button("_Allow", G_CALLBACK(+[](PermissionPrompts* self) { self->decide(Answer::allow, true); }), this);
    gtk_widget_add_css_class(allow, "suggested-action");
    gtk_box_append(GTK_BOX(box), allow);
    gtk_box_append(GTK_BOX(box),
                   bar_icon_button("window-close-symbolic", "Not now",
                                   G_CALLBACK(+[](PermissionPrompts* self) { self->decide(Answer::deny, false); }), this));

    // Both handlers take this as user data, so the destructor's disconnect by data removes them.
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_request), this);
    g_signal_connect(view_, "query-permission-state", G_CALLBACK(on_query), this);
}

PermissionPrompts::~PermissionPrompts() {
    // Disconnecting first keeps WebKit from calling on_request or on_query on an object that is
    // being destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    // Requests still waiting are refused, not left hanging.
    for (Pending& pending : pending_) {
        for (auto& request : pending.requests) webkit_permission_request_deny(request.get());
    }
}

Answer PermissionPrompts::known_answer(const std::string& site, Permission permission) const {
    // Order matters: without a session bus, notifications are denied before any stored allow is
    // consulted, and a refusal from this run likewise overrides a stored answer.
    if (permission == Permission::notifications && !store_.notifications_possible) return Answer::deny;
    if (refused_this_run_.contains({site, permission})) return Answer::deny;
    // The stored answer may also be to ask, which callers treat as neither allow nor deny.
    return store_.answers.answer(site, permission);
}

gboolean PermissionPrompts::on_request(WebKitWebView*, WebKitPermissionRequest* request, PermissionPrompts* self) {
    const auto permission = permission_of(request);
    // Which frame asks is known for notifications alone (WebKit refuses them
    // to frames of other sites); a clipboard read is the window's question.
    const std::string site = permission && is_kept(*permission) ? site_of(self->view_) : std::string();
    const Answer known = permission ? self->known_answer(site, *permission) : Answer::deny;
    if (known == Answer::allow) {
        webkit_permission_request_allow(request);
    } else if (known == Answer::deny) {
        webkit_permission_request_deny(request);
    } else {
        // The extra reference keeps the request alive after this handler returns, until decide or
        // the destructor answers it; returning TRUE tells WebKit the request is handled.
        GObjectPtr<WebKitPermissionRequest> held(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
        // A later request for the same site and permission joins the existing group, whether it is
        // on show or waiting, and gets the same answer.
        auto same = std::ranges::find_if(self->pending_, [&](const Pending& pending) {
            return pending.site == site && pending.permission == *permission;
        });
        if (same != self->pending_.end()) {
            same->requests.push_back(std::move(held));
        } else {
            Pending pending{site, *permission, {}};
            pending.requests.push_back(std::move(held));
            self->pending_.push_back(std::move(pending));
            // Only the first group shows the bar; later groups wait until decide calls show_next.
            if (self->pending_.size() == 1) self->show_next();
        }
    }
    return TRUE;
}

gboolean PermissionPrompts::on_query(WebKitWebView*, WebKitPermissionStateQuery* query, PermissionPrompts* self) {
    const auto permission = permission_named(webkit_permission_state_query_get_name(query));
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    GStringPtr text(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
    // A query with no origin, or for a permission that is not kept, is checked against the empty
    // site, matching what on_request uses.
    const std::string site = permission && is_kept(*permission) && text ? text.get() : "";
    const Answer known = permission ? self->known_answer(site, *permission) : Answer::deny;
    // An answer of ask is reported as PROMPT.
    webkit_permission_state_query_finish(query, known == Answer::allow  ? WEBKIT_PERMISSION_STATE_GRANTED
                                                : known == Answer::deny ? WEBKIT_PERMISSION_STATE_DENIED
                                                                        : WEBKIT_PERMISSION_STATE_PROMPT);
    return TRUE;
}

void PermissionPrompts::show_next() {
    // With nothing left the bar hides; decide calls this after every answer, so the queue advances
    // one group at a time.
    if (pending_.empty()) {
        gtk_widget_set_visible(bar_, FALSE);
        return;
    }
    const Pending& front = pending_.front();
    const std::string text = question(front.site, front.permission);
    log::debug("asking the user: {}", text);
    gtk_label_set_text(GTK_LABEL(question_), text.c_str());
    gtk_widget_set_visible(bar_, TRUE);
}

void PermissionPrompts::decide(Answer answer, bool remember) {
    // A click with nothing pending, such as a second click after the queue emptied, does nothing.
    if (pending_.empty()) return;
    Pending decided = std::move(pending_.front());
    pending_.pop_front();
    // Not now records a refusal for this run only, even for a permission that is not kept, so a
    // page repeating the request is denied by known_answer without asking.
    if (!remember) {
        refused_this_run_.insert({decided.site, decided.permission});
    } else if (is_kept(decided.permission)) {
        store_.answers.remember(decided.site, decided.permission, answer);
        // save may be empty, in which case nothing is written.
        if (store_.save) store_.save();
    }
    for (auto& request : decided.requests) {
        if (answer == Answer::allow) {
            webkit_permission_request_allow(request.get());
        } else {
            webkit_permission_request_deny(request.get());
        }
    }
    show_next();
}

}  // namespace tamsel::shell::gtk
