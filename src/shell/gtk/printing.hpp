// @brief Printing the page through the desktop's print dialog, one dialog at a time.
#pragma once

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit/webkit.h>

#include <chrono>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// Ctrl+P and the page's window.print() open the desktop's print dialog;
// "Print to File" writes a PDF named after the page to the Documents folder,
// and the choices made are offered again next time. While a dialog is open
// no other opens, and after the user cancels one the page's further requests
// are refused for a moment: a page that prints in a loop cannot stack dialogs
// or keep the user from the window.
class Printer {
public:
    Printer(WebKitWebView* view, GtkWindow* window);
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    ~Printer();

    // The user's own request: shown unless a dialog is open already.
    void print();

private:
    static gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* operation, Printer* self);
    static void on_response(GtkDialog* dialog, int response, Printer* self);
    void open(WebKitPrintOperation* operation);

    WebKitWebView* view_;
    GtkWindow* window_;
    GtkWidget* dialog_ = nullptr;  // the one open, destroyed on its answer
    GObjectPtr<WebKitPrintOperation> operation_;
    GObjectPtr<GtkPrintSettings> last_settings_;
    std::chrono::steady_clock::time_point refused_until_;
};

}  // namespace tamsel::shell::gtk
