/*
 * Opens a GTK print dialog for a WebKit print operation, either the user's own through print or
 * one the page starts, and hands the user's choices back to that operation. open keeps a reference
 * to the operation, prepares settings from the last ones used plus a PDF output file named after
 * the page in the Documents folder, and shows a modal dialog. on_response then prints or starts a
 * short quiet period, and in both cases drops the operation and destroys the dialog. A non-null
 * dialog_ is what keeps a second dialog from opening.
 */
#include "shell/gtk/printing.hpp"

#include <filesystem>
#include <string>

namespace tamsel::shell::gtk {
namespace {

// How long a cancelled dialog keeps the page from asking again.
constexpr std::chrono::seconds quiet_after_cancel{3};

std::filesystem::path documents_folder() {
    // Falls back to the home folder where no Documents folder is configured.
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return folder;
    return g_get_home_dir();
}

// A file name from the page's title, without what file systems refuse.
std::string file_name_for(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    std::string name = title != nullptr && title[0] != '\0' ? title : "page";
    for (char& c : name) {
        // Slashes, backslashes and control bytes become underscores; bytes of 0x80 and above are
        // left alone, so UTF-8 titles survive, e.g. "A/B: notes" gives "A_B: notes.pdf".
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    // A title of "." or ".." would name a folder rather than a file, so it falls back to "page".
    if (name == "." || name == "..") name = "page";
    return name + ".pdf";
}

}  // namespace

Printer::Printer(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {
    g_signal_connect(view_, "print", G_CALLBACK(on_print_request), this);
}

Printer::~Printer() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (dialog_ != nullptr) {
        g_signal_handlers_disconnect_by_data(dialog_, this);
        gtk_window_destroy(GTK_WINDOW(dialog_));
    }
}

void Printer::print() {
    if (dialog_ != nullptr) return;
    GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(view_));
    open(operation.get());
}

gboolean Printer::on_print_request(WebKitWebView*, WebKitPrintOperation* operation, Printer* self) {
    // A page's request is refused without a word while a dialog is open or before refused_until_;
    // that field starts at the clock's epoch, so the first request passes.
    if (self->dialog_ == nullptr && std::chrono::steady_clock::now() >= self->refused_until_) self->open(operation);
    return TRUE;  // handled: by the dialog, or refused
}

// The dialog answers later; nothing waits for it in a loop of its own.
void Printer::open(WebKitPrintOperation* operation) {
    // The page's operation is referenced so it stays alive after this signal handler returns,
    // until on_response drops it.
    operation_.reset(WEBKIT_PRINT_OPERATION(g_object_ref(operation)));
    // Only a copy is changed, so last_settings_ does not pick up this page's output path.
    GObjectPtr<GtkPrintSettings> settings(last_settings_ ? gtk_print_settings_copy(last_settings_.get())
                                                         : gtk_print_settings_new());
    const std::string output = (documents_folder() / file_name_for(view_)).string();
    // A path that cannot be turned into a URI leaves the output file unset, so the dialog's
    // default applies.
    GStringPtr uri(g_filename_to_uri(output.c_str(), nullptr, nullptr));
    if (uri) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

    dialog_ = gtk_print_unix_dialog_new("Print", window_);
    auto* dialog = GTK_PRINT_UNIX_DIALOG(dialog_);
    gtk_print_unix_dialog_set_settings(dialog, settings.get());
    if (GtkPageSetup* page_setup = webkit_print_operation_get_page_setup(operation)) {
        gtk_print_unix_dialog_set_page_setup(dialog, page_setup);
    }
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                                  GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                                  GTK_PRINT_CAPABILITY_SCALE));
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    gtk_window_present(GTK_WINDOW(dialog_));
}

void Printer::on_response(GtkDialog* dialog, int response, Printer* self) {
    auto* print_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print_dialog);
    // OK with no printer selected is handled as a cancel and starts the quiet period too.
    if (response == GTK_RESPONSE_OK && printer != nullptr) {
        GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(print_dialog));
        gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(self->operation_.get(), settings.get());
        webkit_print_operation_set_page_setup(self->operation_.get(),
                                              gtk_print_unix_dialog_get_page_setup(print_dialog));
        webkit_print_operation_print(self->operation_.get());
        // Kept after printing so the next dialog starts from these choices.
        self->last_settings_ = std::move(settings);
    } else {
        // E.g. cancelled at time t, the page's requests are refused until t plus 3 s; the user's
        // own print() does not check this.
        self->refused_until_ = std::chrono::steady_clock::now() + quiet_after_cancel;
    }
    self->operation_.reset();
    // Disconnected before the destroy so no further response reaches this object, and dialog_ is
    // cleared so the next request can open a new dialog.
    g_signal_handlers_disconnect_by_data(dialog, self);
    self->dialog_ = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace tamsel::shell::gtk
