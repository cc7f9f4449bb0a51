// @brief A page's notifications as the desktop's own, and a click on one brings its window to the front.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// Sends what a page shows with `new Notification(...)` through the
// application (GNotification, on the session bus). A click on one brings its
// window to the front and tells the page; a notification the page closes is
// withdrawn.
class DesktopNotifications {
public:
    explicit DesktopNotifications(GApplication* application);
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    ~DesktopNotifications();

    // Takes the view's notifications; `raise` brings its window to the front.
    void watch(WebKitWebView* view, std::function<void()> raise);
    void forget(WebKitWebView* view);

private:
    struct Shown {
        GObjectPtr<WebKitNotification> notification;
        WebKitWebView* view;
    };
    static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, DesktopNotifications* self);
    void clicked(std::uint64_t id);
    void withdraw(std::uint64_t id);

    GApplication* application_;
    GSimpleAction* action_;  // owned by the application's action map
    std::map<WebKitWebView*, std::function<void()>> raisers_;
    std::map<std::uint64_t, Shown> shown_;
};

}  // namespace tamsel::shell::gtk
