// @brief Downloads go where the user says, through a save dialog, and never destroy a file on their way.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <list>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// Every download of the session asks for its place in a save dialog that
// opens in the Downloads folder with the suggested name; replacing a file is
// confirmed there. The body goes to a hidden partial file beside the chosen
// one and takes the chosen name only when complete, so a failed or cancelled
// download leaves no partial file and an existing file survives it.
class DownloadSaver {
public:
    // `parent` gives the window the dialogs belong to, when there is one.
    DownloadSaver(WebKitNetworkSession* session, std::function<GtkWindow*()> parent);
    DownloadSaver(const DownloadSaver&) = delete;
    DownloadSaver& operator=(const DownloadSaver&) = delete;
    // Downloads still running are cancelled and their partial files removed.
    ~DownloadSaver();

private:
    struct Job {
        DownloadSaver* saver;
        GObjectPtr<WebKitDownload> download;
        GObjectPtr<GtkFileChooserNative> dialog;
        std::filesystem::path chosen;
        std::filesystem::path partial;
        bool failed = false;
    };

    static void on_started(WebKitNetworkSession*, WebKitDownload* download, DownloadSaver* self);
    static gboolean on_decide_destination(WebKitDownload*, const char* suggested_name, Job* job);
    static void on_response(GtkNativeDialog*, int response, Job* job);
    static void on_failed(WebKitDownload*, GError* error, Job* job);
    static void on_finished(WebKitDownload*, Job* job);
    void forget(Job* job);

    WebKitNetworkSession* session_;
    std::function<GtkWindow*()> parent_;
    std::list<Job> jobs_;
};

}  // namespace tamsel::shell::gtk
