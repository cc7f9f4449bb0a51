/*
 * Takes over the view's beforeunload confirmation. on_script_dialog keeps a reference to WebKit's
 * dialog in question_ and shows a modal question on the window in dialog_. on_response turns the
 * button pressed into an answer, and answer returns it to WebKit and drops the reference.
 * on_response clears dialog_ before answer clears question_. The destructor destroys an open
 * dialog and declines any open question, so the page is kept.
 */
#include "shell/gtk/leave_prompt.hpp"

#include <utility>

namespace tamsel::shell::gtk {

LeavePrompt::LeavePrompt(WebKitWebView* view, GtkWindow* window, std::function<void()> stayed)
    : view_(view), window_(window), stayed_(std::move(stayed)) {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

LeavePrompt::~LeavePrompt() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (dialog_ != nullptr) {
        g_signal_handlers_disconnect_by_data(dialog_, this);
        gtk_window_destroy(GTK_WINDOW(dialog_));
    }
    // A question still open when this object goes is declined, so the page stays.
    if (question_ != nullptr) answer(false);
}

gboolean LeavePrompt::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, LeavePrompt* self) {
    // Returning FALSE leaves alert, confirm and prompt to WebKit's own handling.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    if (self->question_ != nullptr) {  // asked already: the same answer serves
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
    }
    // The reference keeps WebKit's dialog alive until answer closes it; returning TRUE tells
    // WebKit the question is handled here.
    self->question_ = webkit_script_dialog_ref(dialog);
    // GtkMessageDialog is GTK 4.8's own; its successor comes with 4.10.
    self->dialog_ = gtk_message_dialog_new(self->window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                           "Leave this page?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(self->dialog_),
                                             "Changes you made on it may not be saved.");
    gtk_window_set_title(GTK_WINDOW(self->dialog_), "Leave Page?");
    gtk_dialog_add_button(GTK_DIALOG(self->dialog_), "_Leave Page", GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(self->dialog_), "_Stay on Page", GTK_RESPONSE_CANCEL);
    // With Cancel as the default response, Enter stays on the page.
    gtk_dialog_set_default_response(GTK_DIALOG(self->dialog_), GTK_RESPONSE_CANCEL);
    g_signal_connect(self->dialog_, "response", G_CALLBACK(on_response), self);
    gtk_window_present(GTK_WINDOW(self->dialog_));
    return TRUE;
}

// Escape and the dialog's close button answer with a response other than
// Accept: they stay, as "Stay on Page" does.
void LeavePrompt::on_response(GtkDialog* dialog, int response, LeavePrompt* self) {
    // The handlers go and the pointer is cleared first, so the destructor will not destroy this
    // dialog a second time.
    g_signal_handlers_disconnect_by_data(dialog, self);
    self->dialog_ = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
    const bool leave = response == GTK_RESPONSE_ACCEPT;
    self->answer(leave);
    // stayed_ runs only after WebKit has its answer, and only when it was given.
    if (!leave && self->stayed_) self->stayed_();
}

void LeavePrompt::answer(bool leave) {
    // Callers reach this only while question_ is set; exchange leaves it null before WebKit is
    // told.
    WebKitScriptDialog* question = std::exchange(question_, nullptr);
    webkit_script_dialog_confirm_set_confirmed(question, leave ? TRUE : FALSE);
    webkit_script_dialog_close(question);
    webkit_script_dialog_unref(question);
}

}  // namespace tamsel::shell::gtk
