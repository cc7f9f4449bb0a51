/*
 * Routes steps through the view's history from two sources: a script that reports an Alt+Left or
 * Alt+Right the page did not handle as a "back" or "forward" message, and a click gesture that
 * takes mouse buttons 8 and 9 before the page sees them. The constructor wires the script to the
 * view's content manager and the gesture to the view's widget. Both callbacks call
 * webkit_web_view_go_back or webkit_web_view_go_forward on the same view. The destructor
 * disconnects this object's handlers from the content manager.
 */
#include "shell/gtk/history_habits.hpp"

#include <string>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {
namespace {

// The message handler and the script must name the same world, or the script's postMessage finds
// no handler.
constexpr const char* world = "tamsel-history";
constexpr const char* handler = "history";

// The step is asked for once the key has passed every handler of the page:
// one that prevented its default keeps it.
constexpr const char* script = R"(
(() => {
  const ask = (event, step) => setTimeout(() => {
    if (!event.defaultPrevented) window.webkit.messageHandlers.history.postMessage(step);
  });
  addEventListener('keydown', (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key === 'ArrowLeft') ask(event, 'back');
    if (event.key === 'ArrowRight') ask(event, 'forward');
  });
})();
)";

}  // namespace

HistoryHabits::HistoryHabits(WebKitWebView* view)
    : view_(view), manager_(webkit_web_view_get_user_content_manager(view)) {
    // The signal detail limits this callback to messages posted to "history", giving
    // "script-message-received::history".
    g_signal_connect(manager_, (std::string("script-message-received::") + handler).c_str(), G_CALLBACK(on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager_, handler, world);
    // It is injected into the top frame at document start, so its keydown listener is added before
    // the page's own listeners; the setTimeout in ask is what lets those listeners run first.
    WebKitUserScript* user_script =
        webkit_user_script_new_for_world(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user_script);
    // After add_script the content manager holds its own reference, so this one is dropped.
    webkit_user_script_unref(user_script);

    // WebKit gives pages the mouse's back and forward buttons as its main
    // button: they are the window's before the page sees a click it never had.
    GtkGesture* buttons = gtk_gesture_click_new();
    // Button 0 makes the gesture see every button, so on_button picks out 8 and 9 itself.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "pressed", G_CALLBACK(on_button), this);
    gtk_widget_add_controller(GTK_WIDGET(view_), GTK_EVENT_CONTROLLER(buttons));
}

void HistoryHabits::on_button(GtkGestureClick* gesture, int, double, double, HistoryHabits* self) {
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    // Any other button goes on to the page unclaimed.
    if (button != 8 && button != 9) return;
    // Claiming the sequence keeps the press from reaching the page as a click.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    if (button == 8) webkit_web_view_go_back(self->view_);
    if (button == 9) webkit_web_view_go_forward(self->view_);
}

HistoryHabits::~HistoryHabits() { g_signal_handlers_disconnect_by_data(manager_, this); }

void HistoryHabits::on_message(WebKitUserContentManager*, JSCValue* message, HistoryHabits* self) {
    // Anything other than the strings "back" and "forward" is ignored.
    if (!jsc_value_is_string(message)) return;
    GStringPtr step(jsc_value_to_string(message));
    const std::string_view asked = step.get();
    if (asked == "back") webkit_web_view_go_back(self->view_);
    if (asked == "forward") webkit_web_view_go_forward(self->view_);
}

}  // namespace tamsel::shell::gtk
