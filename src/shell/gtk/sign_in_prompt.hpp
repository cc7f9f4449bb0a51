// @brief A site that asks for a user name and password through the browser (HTTP authentication), and remembering
// them in the desktop's keyring.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// Whether the session bus has a Secret Service (a keyring such as GNOME's),
// running or ready to start.
bool has_keyring(GDBusConnection* bus);

// Asks for the user name and password in a dialog of the window's own. With
// a keyring, "Remember" keeps them there (WebKit stores them through
// libsecret), and the next request for the same site and realm uses them
// without asking; without one, it is not offered, and nothing is kept. The
// program never writes them to a file of its own.
class SignInPrompt {
public:
    SignInPrompt(WebKitWebView* view, GtkWindow* window);
    SignInPrompt(const SignInPrompt&) = delete;
    SignInPrompt& operator=(const SignInPrompt&) = delete;
    ~SignInPrompt();

private:
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, SignInPrompt* self);
    static void on_response(GtkDialog* dialog, int response, SignInPrompt* self);
    static void on_cancelled(WebKitAuthenticationRequest*, SignInPrompt* self);
    void close_dialog();

    WebKitWebView* view_;
    GtkWindow* window_;
    GObjectPtr<WebKitAuthenticationRequest> request_;  // the one asked now
    GtkWidget* dialog_ = nullptr;
    GtkWidget* user_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* remember_ = nullptr;  // when a keyring can keep them
};

}  // namespace tamsel::shell::gtk
