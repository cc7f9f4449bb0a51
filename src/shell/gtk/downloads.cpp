#include "shell/gtk/downloads.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/log.hpp"

namespace tamsel::shell::gtk {
namespace {

namespace fs = std::filesystem;

fs::path downloads_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    const fs::path home = g_get_home_dir();
    std::error_code ignored;
    return fs::is_directory(home / "Downloads", ignored) ? home / "Downloads" : home;
}

// A name beside `chosen` that nothing uses yet, hidden from the folder's listing.
fs::path partial_file_for(const fs::path& chosen) {
    for (unsigned attempt = 0;; ++attempt) {
        fs::path partial = chosen.parent_path() / fmt::format(".{}.{}.part", chosen.filename().string(), attempt);
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(partial, ignored))) return partial;
    }
}

void remove_file(const fs::path& path) {
    if (path.empty()) return;
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        log::error("cannot remove the partial download {}: {}", path.string(), error.message());
    }
}

}  // namespace

DownloadSaver::DownloadSaver(WebKitNetworkSession* session, std::function<GtkWindow*()> parent)
    : session_(session), parent_(std::move(parent)) {
    g_signal_connect(session_, "download-started", G_CALLBACK(on_started), this);
}

DownloadSaver::~DownloadSaver() {
    g_signal_handlers_disconnect_by_data(session_, this);
    for (Job& job : jobs_) {
        g_signal_handlers_disconnect_by_data(job.download.get(), &job);
        if (job.dialog) g_signal_handlers_disconnect_by_data(job.dialog.get(), &job);
        webkit_download_cancel(job.download.get());
        remove_file(job.partial);
    }
}

void DownloadSaver::on_started(WebKitNetworkSession*, WebKitDownload* download, DownloadSaver* self) {
    Job& job = self->jobs_.emplace_back(
        Job{self, GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download))), {}, {}, {}});
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &job);
}

gboolean DownloadSaver::on_decide_destination(WebKitDownload*, const char* suggested_name, Job* job) {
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
    g_signal_handlers_disconnect_by_data(job->dialog.get(), job);
    job->dialog.reset();
    GStringPtr path(file ? g_file_get_path(file.get()) : nullptr);
    if (!path || job->failed) {
        webkit_download_cancel(job->download.get());
        return;
    }
    job->chosen = path.get();
    job->partial = partial_file_for(job->chosen);
    webkit_download_set_allow_overwrite(job->download.get(), FALSE);
    webkit_download_set_destination(job->download.get(), job->partial.c_str());
}

void DownloadSaver::on_failed(WebKitDownload*, GError* error, Job* job) {
    job->failed = true;
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        log::error("the download to {} failed: {}", job->chosen.string(), error->message);
    }
    if (job->dialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(job->dialog.get()));
    remove_file(job->partial);
}

void DownloadSaver::on_finished(WebKitDownload*, Job* job) {
    if (!job->failed && !job->partial.empty()) {
        // The user confirmed in the dialog that an existing file may go.
        if (std::rename(job->partial.c_str(), job->chosen.c_str()) != 0) {
            log::error("cannot save the download as {}: {}", job->chosen.string(), std::strerror(errno));
            remove_file(job->partial);
        }
    }
    job->saver->forget(job);
}

void DownloadSaver::forget(Job* job) {
    g_signal_handlers_disconnect_by_data(job->download.get(), job);
    if (job->dialog) g_signal_handlers_disconnect_by_data(job->dialog.get(), job);
    jobs_.remove_if([job](const Job& candidate) { return &candidate == job; });
}

}  // namespace tamsel::shell::gtk
