// @brief Browser windows' habits for the page's history: Alt+Left and Alt+Right after the page had them, and the
// mouse's back and forward buttons.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tamsel::shell::gtk {

// A script of the program's own, in a script world of its own that the
// page's scripts cannot reach, sees the keys after the page's handlers, and
// asks for the step through history only when the page left them alone
// (WebKit reports these keys handled whatever the page did, so they never
// come back to the window). The mouse's buttons are the window's: WebKit
// would give them to the page as a click of its main button.
class HistoryHabits {
public:
    explicit HistoryHabits(WebKitWebView* view);
    HistoryHabits(const HistoryHabits&) = delete;
    HistoryHabits& operator=(const HistoryHabits&) = delete;
    ~HistoryHabits();

private:
    static void on_message(WebKitUserContentManager*, JSCValue* message, HistoryHabits* self);
    static void on_button(GtkGestureClick* gesture, int presses, double x, double y, HistoryHabits* self);

    WebKitWebView* view_;
    WebKitUserContentManager* manager_;  // the view's own
};

}  // namespace tamsel::shell::gtk
