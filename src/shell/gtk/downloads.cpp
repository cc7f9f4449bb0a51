/*
 * Saves web-view downloads where the user chooses and reports the outcome. Each download the
 * session starts becomes a Job whose address is the user data of its signals. decide-destination
 * opens a save dialog, and the answer points the download at a hidden partial file beside the
 * chosen name. received-data updates a row in the downloads bar, and finished renames the partial
 * file into place and tells the user, by desktop notification or else by a row in the bar. forget
 * then disconnects and drops the job, and the bar shows only while it holds rows.
 */
#include "shell/gtk/downloads.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/log.hpp"
#include "shell/gtk/page_bar.hpp"

namespace tamsel::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* open_action = "open-download";
constexpr const char* show_action = "show-download";

// Uses the desktop's configured download folder, else ~/Downloads when that is a directory, else
// the home folder itself.
fs::path downloads_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    const fs::path home = g_get_home_dir();
    std::error_code ignored;
    return fs::is_directory(home / "Downloads", ignored) ? home / "Downloads" : home;
}

// A name beside `chosen` that nothing uses yet, hidden from the folder's listing.
fs::path partial_file_for(const fs::path& chosen) {
    // Tries ".NAME.0.part", ".NAME.1.part" and so on in the chosen folder. Staying in that folder
    // keeps the final rename within one file system, and symlink_status counts a dangling link as
    // taken.
    for (unsigned attempt = 0;; ++attempt) {
        fs::path partial = chosen.parent_path() / fmt::format(".{}.{}.part", chosen.filename().string(), attempt);
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(partial, ignored))) return partial;
    }
}

void remove_file(const fs::path& path) {
    // Jobs that never got a destination have an empty partial path, and for them nothing is
    // touched.
    if (path.empty()) return;
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        log::error("cannot remove the partial download {}: {}", path.string(), error.message());
    }
}

std::string size_text(std::uint64_t bytes) {
    GStringPtr text(g_format_size(bytes));
    return text.get();
}

// What the bus has to show notifications with: the desktop's own service,
// GNOME's, or the portal's.
bool has_notification_service(GDBusConnection* bus) {
    // Each name costs a synchronous bus call of up to 1000 ms; a failed or timed-out call moves on
    // to the next name.
    for (const char* name : {"org.freedesktop.Notifications", "org.gtk.Notifications", "org.freedesktop.portal.Desktop"}) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                      nullptr);
        if (reply == nullptr) continue;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned) return true;
    }
    return false;
}

}  // namespace

DownloadSaver::DownloadSaver(WebKitNetworkSession* session, GApplication* application,
                             std::function<GtkWindow*()> parent)
    : session_(session),
      application_(application),
      parent_(std::move(parent)),
      bar_(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))),
      rows_(bar_) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Downloads", -1);
    gtk_widget_set_visible(bar_, FALSE);
    g_signal_connect(session_, "download-started", G_CALLBACK(on_started), this);
    // The notifications' buttons: each opens a file this run saved, and nothing else.
    for (const char* name : {open_action, show_action}) {
        // Both actions take the saved path as a string target and live in the application's action
        // map, which is why notifications name them with the "app." prefix.
        GSimpleAction* action = g_simple_action_new(name, G_VARIANT_TYPE_STRING);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant* target, gpointer self) {
                             const bool folder = std::string_view(g_action_get_name(G_ACTION(a))) == show_action;
                             static_cast<DownloadSaver*>(self)->open(g_variant_get_string(target, nullptr), folder);
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
        g_object_unref(action);
    }
}

DownloadSaver::~DownloadSaver() {
    // Disconnecting first keeps the signals raised by the cancels below from reaching a saver or
    // jobs being destroyed. The actions stay in the application, but with their handlers gone they
    // no longer call this object.
    g_signal_handlers_disconnect_by_data(session_, this);
    for (const char* name : {open_action, show_action}) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application_), name)) {
            g_signal_handlers_disconnect_by_data(action, this);
        }
    }
    for (Job& job : jobs_) {
        g_signal_handlers_disconnect_by_data(job.download.get(), &job);
        if (job.dialog) g_signal_handlers_disconnect_by_data(job.dialog.get(), &job);
        webkit_download_cancel(job.download.get());
        // Removed here directly, since on_failed, which would remove it, is no longer connected.
        remove_file(job.partial);
    }
    g_object_unref(bar_);
}

void DownloadSaver::on_started(WebKitNetworkSession*, WebKitDownload* download, DownloadSaver* self) {
    Job& job = self->jobs_.emplace_back(
        Job{self, GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download))), {}, {}, {}});
    // These handlers get the job, not the saver, so the job's address must stay valid until forget
    // removes it from jobs_.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &job);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received), &job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &job);
}

gboolean DownloadSaver::on_decide_destination(WebKitDownload*, const char* suggested_name, Job* job) {
    // One dialog per job, parented to whatever window parent_ returns at this moment.
    job->dialog.reset(gtk_file_chooser_native_new("Save File", job->saver->parent_(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "_Save", "_Cancel"));
    auto* chooser = GTK_FILE_CHOOSER(job->dialog.get());
    GObjectPtr<GFile> folder(g_file_new_for_path(downloads_folder().c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
    if (suggested_name != nullptr && suggested_name[0] != '\0')
        gtk_file_chooser_set_current_name(chooser, suggested_name);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->dialog.get()), TRUE);
    g_signal_connect(job->dialog.get(), "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->dialog.get()));
    return TRUE;  // the destination follows when the user has answered
}

void DownloadSaver::on_response(GtkNativeDialog*, int response, Job* job) {
    GObjectPtr<GFile> file(
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(job->dialog.get())) : nullptr);
    // The dialog is disconnected and dropped first, so no second response reaches the job and
    // on_failed finds no dialog to hide.
    g_signal_handlers_disconnect_by_data(job->dialog.get(), job);
    job->dialog.reset();
    GStringPtr path(file ? g_file_get_path(file.get()) : nullptr);
    // A cancelled dialog, or a chosen file with no local path, cancels the download. That cancel
    // comes back to on_failed as cancelled by the user, with chosen still empty, so nothing is
    // reported.
    if (!path || job->failed) {
        if (!path) log::debug("download: not saved, as the dialog was cancelled");
        webkit_download_cancel(job->download.get());
        return;
    }
    job->chosen = path.get();
    job->partial = partial_file_for(job->chosen);
    // Overwriting stays off for the partial name, which partial_file_for found unused; replacing
    // an existing file is left to the rename in on_finished.
    webkit_download_set_allow_overwrite(job->download.get(), FALSE);
    webkit_download_set_destination(job->download.get(), job->partial.c_str());
    job->saver->show_running(*job);
}

void DownloadSaver::show_running(Job& job) {
    job.row = page_bar("Download");
    job.text = bar_text();
    job.progress = gtk_progress_bar_new();
    gtk_widget_set_valign(job.progress, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(job.progress, 160, -1);
    gtk_box_append(GTK_BOX(job.row), job.text);
    gtk_box_append(GTK_BOX(job.row), job.progress);
    // Cancelling goes through WebKit, so the usual failed and finished handlers remove the partial
    // file and the row.
    gtk_box_append(GTK_BOX(job.row), bar_button("_Cancel", G_CALLBACK(+[](Job* cancelled) {
                                                    webkit_download_cancel(cancelled->download.get());
                                                }),
                                                &job));
    gtk_widget_set_visible(job.row, TRUE);
    gtk_box_append(GTK_BOX(rows_), job.row);
    // Fills in the text once, showing 0 bytes, before any data arrives.
    on_received(job.download.get(), 0, &job);
    update_bar();
}

void DownloadSaver::on_received(WebKitDownload* download, guint64, Job* job) {
    // Data that arrives before the row exists is not shown; the first call from show_running
    // catches up.
    if (job->row == nullptr) return;
    const std::uint64_t received = webkit_download_get_received_data_length(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    // A missing response or an unknown length gives 0, and then only the received size is shown:
    // "report.pdf: 1.2 MB" instead of "report.pdf: 1.2 MB of 3.4 MB".
    const std::uint64_t total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    const std::string name = job->chosen.filename().string();
    const std::string text = total > 0 ? fmt::format("{}: {} of {}", name, size_text(received), size_text(total))
                                       : fmt::format("{}: {}", name, size_text(received));
    gtk_label_set_text(GTK_LABEL(job->text), text.c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(job->progress), webkit_download_get_estimated_progress(download));
}

void DownloadSaver::on_failed(WebKitDownload*, GError* error, Job* job) {
    // Marks the job so on_finished, which WebKit also emits after a failure, skips the rename.
    job->failed = true;
    if (job->dialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(job->dialog.get()));
    remove_file(job->partial);
    // A download the user cancelled is not reported back to them.
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) &&
        !job->chosen.empty()) {
        log::error("the download to {} failed: {}", job->chosen.string(), error->message);
        job->saver->tell(fmt::format("{} could not be downloaded", job->chosen.filename().string()), error->message,
                         {});
    }
}

void DownloadSaver::on_finished(WebKitDownload*, Job* job) {
    // An empty partial path means no destination was ever set, so there is no file to rename.
    if (!job->failed && !job->partial.empty()) {
        // The user confirmed in the dialog that an existing file may go.
        if (std::rename(job->partial.c_str(), job->chosen.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            log::error("cannot save the download as {}: {}", job->chosen.string(), reason);
            remove_file(job->partial);
            job->saver->tell(fmt::format("{} could not be saved", job->chosen.filename().string()), reason, {});
        } else {
            // Only files recorded here can later be opened through the notification actions or the
            // row buttons.
            job->saver->saved_.insert(job->chosen);
            job->saver->tell(fmt::format("{} downloaded", job->chosen.filename().string()),
                             fmt::format("Saved in {}", job->chosen.parent_path().string()), job->chosen);
        }
    }
    // Runs on every outcome; the job no longer exists after this call.
    job->saver->forget(job);
}

bool DownloadSaver::notifications_heard() const {
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    return bus != nullptr && has_notification_service(bus);
}

void DownloadSaver::tell(const std::string& title, const std::string& body, const fs::path& saved) {
    // The bus is queried on each call, so a notification service that starts or stops during the
    // run is noticed.
    if (notifications_heard()) {
        log::debug("download: {} (a notification)", title);
        GObjectPtr<GNotification> notification(g_notification_new(title.c_str()));
        g_notification_set_body(notification.get(), body.c_str());
        if (!saved.empty()) {
            g_notification_set_default_action_and_target(notification.get(), fmt::format("app.{}", open_action).c_str(),
                                                         "s", saved.c_str());
            g_notification_add_button_with_target(notification.get(), "Open", fmt::format("app.{}", open_action).c_str(),
                                                  "s", saved.c_str());
            g_notification_add_button_with_target(notification.get(), "Show in Folder",
                                                  fmt::format("app.{}", show_action).c_str(), "s", saved.c_str());
        }
        // Each notification gets a new id ("download-1", "download-2", ...), so a later one does
        // not replace an earlier one.
        g_application_send_notification(application_, fmt::format("download-{}", ++told_).c_str(),
                                        notification.get());
        return;
    }
    log::debug("download: {} (shown in the window)", title);
    GtkWidget* row = page_bar("Download");
    GtkWidget* text = bar_text();
    gtk_label_set_text(GTK_LABEL(text), fmt::format("{}. {}", title, body).c_str());
    gtk_box_append(GTK_BOX(row), text);
    // The row keeps what its buttons act on.
    g_object_set_data(G_OBJECT(row), "tamsel-saver", this);
    if (!saved.empty()) {
        // The row owns its copy of the path, freed together with the row.
        g_object_set_data_full(G_OBJECT(row), "tamsel-saved", g_strdup(saved.c_str()), g_free);
        GtkWidget* open = gtk_button_new_with_mnemonic("_Open");
        // The pointer argument says whether to open the folder: FALSE opens the file, TRUE opens
        // its folder.
        g_signal_connect(open, "clicked", G_CALLBACK(on_row_button), GINT_TO_POINTER(FALSE));
        GtkWidget* folder = gtk_button_new_with_mnemonic("Show in _Folder");
        g_signal_connect(folder, "clicked", G_CALLBACK(on_row_button), GINT_TO_POINTER(TRUE));
        gtk_box_append(GTK_BOX(row), open);
        gtk_box_append(GTK_BOX(row), folder);
    }
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_set_tooltip_text(close, "Close");
    gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL, "Close", -1);
    g_signal_connect(close, "clicked", G_CALLBACK(on_row_close), nullptr);
    gtk_box_append(GTK_BOX(row), close);
    gtk_widget_set_visible(row, TRUE);
    gtk_box_append(GTK_BOX(rows_), row);
    update_bar();
}

void DownloadSaver::on_row_button(GtkWidget* button, gpointer its_folder) {
    // The buttons were appended straight to the row, so their parent is the row that carries the
    // saver and the path.
    GtkWidget* row = gtk_widget_get_parent(button);
    auto* saver = static_cast<DownloadSaver*>(g_object_get_data(G_OBJECT(row), "tamsel-saver"));
    saver->open(static_cast<const char*>(g_object_get_data(G_OBJECT(row), "tamsel-saved")),
                GPOINTER_TO_INT(its_folder) != FALSE);
}

void DownloadSaver::on_row_close(GtkWidget* button, gpointer) {
    GtkWidget* row = gtk_widget_get_parent(button);
    auto* saver = static_cast<DownloadSaver*>(g_object_get_data(G_OBJECT(row), "tamsel-saver"));
    gtk_box_remove(GTK_BOX(saver->rows_), row);
    saver->update_bar();
}

void DownloadSaver::open(const fs::path& saved, bool its_folder) {
    // Notification actions bring a path from outside, so any path not saved in this run is
    // refused.
    if (!saved_.contains(saved)) {
        log::error("not opening {}: it is not a download of this run", saved.string());
        return;
    }
    // Showing the folder opens the folder itself with the default handler for its URI; the file is
    // not selected.
    GObjectPtr<GFile> file(g_file_new_for_path((its_folder ? saved.parent_path() : saved).c_str()));
    GStringPtr uri(g_file_get_uri(file.get()));
    GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), G_APP_LAUNCH_CONTEXT(context.get()), &raw)) {
        GErrorPtr error(raw);
        log::error("cannot open {}: {}", uri.get(), error.get()->message);
    }
}

void DownloadSaver::forget(Job* job) {
    g_signal_handlers_disconnect_by_data(job->download.get(), job);
    if (job->dialog) g_signal_handlers_disconnect_by_data(job->dialog.get(), job);
    if (job->row != nullptr) gtk_box_remove(GTK_BOX(rows_), job->row);
    // Erasing the job releases its download reference, so `job` must not be used after this call.
    jobs_.remove_if([job](const Job& candidate) { return &candidate == job; });
    update_bar();
}

// bar_ is visible exactly while rows_ has at least one child.
void DownloadSaver::update_bar() { gtk_widget_set_visible(bar_, gtk_widget_get_first_child(rows_) != nullptr); }

}  // namespace tamsel::shell::gtk
