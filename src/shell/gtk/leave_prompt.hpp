// @brief The page's "leave this page?" question, asked so that Enter and Escape both keep the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace tamsel::shell::gtk {

// Asks the question a page's beforeunload handler raises in a dialog of the
// window's own, whose default is "Stay on Page": neither Enter nor Escape,
// nor closing the dialog, loses the page's unsaved work; only "Leave Page"
// leaves it. The page's other dialogs are WebKit's.
class LeavePrompt {
public:
    // `stayed` runs when the person chose to stay.
    LeavePrompt(WebKitWebView* view, GtkWindow* window, std::function<void()> stayed);
    LeavePrompt(const LeavePrompt&) = delete;
    LeavePrompt& operator=(const LeavePrompt&) = delete;
    ~LeavePrompt();

private:
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, LeavePrompt* self);
    static void on_response(GtkDialog* dialog, int response, LeavePrompt* self);
    void answer(bool leave);

    WebKitWebView* view_;
    GtkWindow* window_;
    std::function<void()> stayed_;
    GtkWidget* dialog_ = nullptr;            // while the question is asked
    WebKitScriptDialog* question_ = nullptr;  // held while it is asked
};

}  // namespace tamsel::shell::gtk
