/*
 * Carries a page's WebKit notifications to the desktop as GApplication notifications. watch
 * connects a view's show-notification signal and records how to raise its window. on_show sends a
 * GNotification whose default action is the application's notification-clicked action, with the
 * WebKit id as target, and keeps the WebKit notification in shown_ under that id. The action calls
 * clicked, which raises the window and tells the page; the page closing a notification leads to
 * withdraw. forget drops a view's raiser and its entries, and the destructor disconnects this
 * object's handlers from the action, the watched views and the kept notifications.
 */
#include "shell/gtk/notifications.hpp"

#include <fmt/format.h>

#include <string>

#include "log/log.hpp"

namespace tamsel::shell::gtk {
namespace {

constexpr const char* action_name = "notification-clicked";

// Maps a WebKit id to a desktop id, e.g. 42 gives "page-42"; on_show and withdraw must agree on
// it.
std::string notification_id(std::uint64_t id) { return fmt::format("page-{}", id); }

}  // namespace

DesktopNotifications::DesktopNotifications(GApplication* application)
    : application_(application), action_(g_simple_action_new(action_name, G_VARIANT_TYPE_UINT64)) {
    g_signal_connect(action_, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                         static_cast<DesktopNotifications*>(self)->clicked(g_variant_get_uint64(target));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_));
    // The action map now holds its own reference, so the one from g_simple_action_new is released.
    g_object_unref(action_);
}

DesktopNotifications::~DesktopNotifications() {
    g_signal_handlers_disconnect_by_data(action_, this);
    for (auto& [view, raise] : raisers_) g_signal_handlers_disconnect_by_data(view, this);
    for (auto& [id, shown] : shown_) g_signal_handlers_disconnect_by_data(shown.notification.get(), this);
}

void DesktopNotifications::watch(WebKitWebView* view, std::function<void()> raise) {
    raisers_[view] = std::move(raise);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show), this);
}

void DesktopNotifications::forget(WebKitWebView* view) {
    g_signal_handlers_disconnect_by_data(view, this);
    raisers_.erase(view);
    // Each entry of the view is dropped with its reference, and its closed handler is
    // disconnected, so a later close cannot reach this object.
    std::erase_if(shown_, [&](auto& entry) {
        if (entry.second.view != view) return false;
        g_signal_handlers_disconnect_by_data(entry.second.notification.get(), this);
        return true;
    });
}

gboolean DesktopNotifications::on_show(WebKitWebView* view, WebKitNotification* notification,
                                       DesktopNotifications* self) {
    const std::uint64_t id = webkit_notification_get_id(notification);
    GObjectPtr<GNotification> desktop(g_notification_new(webkit_notification_get_title(notification)));
    // An empty body is left unset, so the desktop shows the title alone.
    if (const char* body = webkit_notification_get_body(notification); body != nullptr && body[0] != '\0') {
        g_notification_set_body(desktop.get(), body);
    }
    // Clicking the notification activates "app.notification-clicked" with the id as its "t"
    // (uint64) target.
    g_notification_set_default_action_and_target(desktop.get(), fmt::format("app.{}", action_name).c_str(), "t", id);
    // The extra reference keeps the WebKit notification alive for clicked and withdraw.
    self->shown_[id] = Shown{GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification))), view};
    g_signal_connect(notification, "closed", G_CALLBACK(+[](WebKitNotification* closed, gpointer data) {
                         static_cast<DesktopNotifications*>(data)->withdraw(webkit_notification_get_id(closed));
                     }),
                     self);
    log::debug("notification {} from the page: {}", id, webkit_notification_get_title(notification));
    g_application_send_notification(self->application_, notification_id(id).c_str(), desktop.get());
    // TRUE tells WebKit the notification was shown here.
    return TRUE;
}

void DesktopNotifications::clicked(std::uint64_t id) {
    auto it = shown_.find(id);
    // A click on a notification already withdrawn or forgotten does nothing.
    if (it == shown_.end()) return;
    // The window is raised before the page hears of the click.
    if (auto raise = raisers_.find(it->second.view); raise != raisers_.end() && raise->second) raise->second();
    webkit_notification_clicked(it->second.notification.get());
}

void DesktopNotifications::withdraw(std::uint64_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    g_signal_handlers_disconnect_by_data(it->second.notification.get(), this);
    // The desktop id rebuilt from the WebKit id matches the one on_show sent.
    g_application_withdraw_notification(application_, notification_id(id).c_str());
    shown_.erase(it);
}

}  // namespace tamsel::shell::gtk
