/*
 * Answers a web view's HTTP authentication requests, either at once with a credential WebKit
 * proposes or through a modal dialog that collects a user name and password. on_authenticate
 * either authenticates straight away or replaces any open request and dialog with the new one,
 * keeping a reference to it in request_. on_response turns the dialog's answer into authenticate
 * or cancel, and on_cancelled drops the request when WebKit ends it itself. close_dialog destroys
 * the dialog after disconnecting its handlers, and has_keyring asks the session bus whether a
 * Secret Service is running or can be started.
 */
#include "shell/gtk/sign_in_prompt.hpp"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "log/log.hpp"

namespace tamsel::shell::gtk {
namespace {

// The well-known bus name a Secret Service takes; both checks in has_keyring compare against it.
constexpr const char* secret_service = "org.freedesktop.secrets";

using Credential = std::unique_ptr<WebKitCredential, decltype(&webkit_credential_free)>;

// Calls a method of the bus daemon itself and hands the reply to judge; a failed call, including
// one that outlasts the 1000 ms timeout, counts as no. The reply is unreffed once judge returns,
// so judge must not keep it.
bool bus_answers(GDBusConnection* bus, const char* method, const GVariantType* reply_type, GVariant* arguments,
                 const std::function<bool(GVariant*)>& judge) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, arguments, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply == nullptr) return false;
    const bool yes = judge(reply);
    g_variant_unref(reply);
    return yes;
}

}  // namespace

// A null bus means no keyring. Otherwise it asks whether the name is owned now, and only when it
// is not, scans the names the bus can start on demand.
bool has_keyring(GDBusConnection* bus) {
    if (bus == nullptr) return false;
    const bool running = bus_answers(bus, "NameHasOwner", G_VARIANT_TYPE("(b)"), g_variant_new("(s)", secret_service),
                                     [](GVariant* reply) {
                                         gboolean owned = FALSE;
                                         g_variant_get(reply, "(b)", &owned);
                                         return owned != FALSE;
                                     });
    return running || bus_answers(bus, "ListActivatableNames", G_VARIANT_TYPE("(as)"), nullptr, [](GVariant* reply) {
               GVariantIter* names = nullptr;
               g_variant_get(reply, "(as)", &names);
               bool found = false;
               // "&s" borrows each string from the reply instead of copying it, so name is valid
               // only inside this lambda, while the reply lives.
               for (const char* name = nullptr; g_variant_iter_next(names, "&s", &name);) {
                   found = found || std::string_view(name) == secret_service;
               }
               g_variant_iter_free(names);
               return found;
           });
}

// Passing this as user data ties every handler to this object; the destructor and close_dialog
// disconnect by that same pointer.
SignInPrompt::SignInPrompt(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {
    g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
}

// Disconnecting from the view first stops new requests from arriving while the object is torn
// down; a pending request is then cancelled so WebKit does not wait for an answer that will never
// come.
SignInPrompt::~SignInPrompt() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (request_) webkit_authentication_request_cancel(request_.get());
    close_dialog();
}

gboolean SignInPrompt::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, SignInPrompt* self) {
    // What the keyring kept for this site and realm answers at once, unless it was just refused.
    const Credential kept(webkit_authentication_request_get_proposed_credential(request), webkit_credential_free);
    // A proposed credential is used only when it has a password and this is not a retry: on a
    // retry that same credential was just refused, so sending it again would fail again.
    const bool usable = kept && webkit_credential_has_password(kept.get()) &&
                        !webkit_authentication_request_is_retry(request);
    if (usable) {
        log::debug("signing in to {} with what the keyring kept", webkit_authentication_request_get_host(request));
        webkit_authentication_request_authenticate(request, kept.get());
        return TRUE;
    }
    // The kept user name, if any, still fills the dialog when its password is not used; with none
    // the field is empty and takes the focus.
    const std::string user = kept && webkit_credential_get_username(kept.get()) != nullptr
                                 ? webkit_credential_get_username(kept.get())
                                 : "";
    // Only one request is asked at a time: an earlier one still open is cancelled and its dialog
    // closed before this one takes its place.
    if (self->request_) webkit_authentication_request_cancel(self->request_.get());
    self->close_dialog();
    // The signal only lends the request; the reference in request_ keeps it alive until it is
    // answered or cancelled.
    self->request_.reset(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)));
    // If WebKit cancels the request on its own, on_cancelled closes the dialog and drops the
    // reference.
    g_signal_connect(request, "cancelled", G_CALLBACK(on_cancelled), self);

    const char* realm = webkit_authentication_request_get_realm(request);
    // GtkMessageDialog is GTK 4.8's own; its successor comes with 4.10.
    self->dialog_ = gtk_message_dialog_new(self->window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                           "Sign in to %s", webkit_authentication_request_get_host(request));
    // Example: a retry on a site whose realm is "Staff" reads "That did not work; try again. The
    // site says: “Staff”"; a first request with no realm leaves the secondary text empty.
    const std::string explanation =
        std::string(webkit_authentication_request_is_retry(request) ? "That did not work; try again. " : "") +
        (realm != nullptr && realm[0] != '\0' ? fmt::format("The site says: \u201c{}\u201d", realm) : "");
    // Going through "%s" keeps a percent sign in the realm from being read as a format directive.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(self->dialog_), "%s", explanation.c_str());
    gtk_window_set_title(GTK_WINDOW(self->dialog_), "Sign In");
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(self->dialog_));
    self->user_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(self->user_), "User name");
    gtk_accessible_update_property(GTK_ACCESSIBLE(self->user_), GTK_ACCESSIBLE_PROPERTY_LABEL, "User name", -1);
    gtk_editable_set_text(GTK_EDITABLE(self->user_), user.c_str());
    self->password_ = gtk_password_entry_new();
    gtk_accessible_update_property(GTK_ACCESSIBLE(self->password_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Password", -1);
    // Enter in either field activates the default response, Sign In; the password entry is not a
    // GtkEntry, so it takes the same setting as a property.
    gtk_entry_set_activates_default(GTK_ENTRY(self->user_), TRUE);
    g_object_set(self->password_, "activates-default", TRUE, nullptr);
    gtk_box_append(GTK_BOX(area), self->user_);
    gtk_box_append(GTK_BOX(area), self->password_);
    // Reset on every dialog so a null remember_ means no keyring here, which on_response reads as
    // a session-only credential.
    self->remember_ = nullptr;
    if (webkit_authentication_request_can_save_credentials(request)) {
        self->remember_ = gtk_check_button_new_with_mnemonic("_Remember in the keyring");
        gtk_box_append(GTK_BOX(area), self->remember_);
    }
    gtk_dialog_add_button(GTK_DIALOG(self->dialog_), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(self->dialog_), "_Sign In", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(self->dialog_), GTK_RESPONSE_ACCEPT);
    g_signal_connect(self->dialog_, "response", G_CALLBACK(on_response), self);
    gtk_window_present(GTK_WINDOW(self->dialog_));
    // With a user name already filled in, only the password is left to type.
    gtk_widget_grab_focus(user.empty() ? self->user_ : self->password_);
    log::debug("asking for a user name and password for {}{}", webkit_authentication_request_get_host(request),
               self->remember_ != nullptr ? ", which the keyring may keep" : ", with no keyring to keep them");
    // TRUE tells WebKit the request is handled here and will be answered later.
    return TRUE;
}

void SignInPrompt::on_response(GtkDialog*, int response, SignInPrompt* self) {
    // Moving request_ out empties it before anything else runs, so a new request or close_dialog
    // sees nothing pending; the cancelled handler is disconnected so the cancel below does not
    // also reach on_cancelled.
    GObjectPtr<WebKitAuthenticationRequest> request = std::move(self->request_);
    g_signal_handlers_disconnect_by_data(request.get(), self);
    if (response == GTK_RESPONSE_ACCEPT) {
        // Without a keyring remember_ is null and the credential lasts only for the session.
        const bool remember = self->remember_ != nullptr && gtk_check_button_get_active(GTK_CHECK_BUTTON(self->remember_));
        const Credential credential(
            webkit_credential_new(
                gtk_editable_get_text(GTK_EDITABLE(self->user_)), gtk_editable_get_text(GTK_EDITABLE(self->password_)),
                remember ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION),
            webkit_credential_free);
        webkit_authentication_request_authenticate(request.get(), credential.get());
    } else {
        webkit_authentication_request_cancel(request.get());
    }
    // The dialog goes only after its entries have been read, since destroying it destroys them.
    self->close_dialog();
}

// WebKit ended the request itself, so nothing is answered; only the reference and the dialog go.
void SignInPrompt::on_cancelled(WebKitAuthenticationRequest* request, SignInPrompt* self) {
    g_signal_handlers_disconnect_by_data(request, self);
    self->request_.reset();
    self->close_dialog();
}

// Handlers are disconnected before the destroy so no late response reaches on_response;
// std::exchange nulls dialog_ first, so a nested call returns at once.
void SignInPrompt::close_dialog() {
    if (dialog_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_window_destroy(GTK_WINDOW(std::exchange(dialog_, nullptr)));
}

}  // namespace tamsel::shell::gtk
