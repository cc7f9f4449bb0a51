// @brief Downloads go where the user says, say how they go, and never destroy a file on their way.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// Every download of the session asks for its place in a save dialog that
// opens in the Downloads folder with the suggested name; replacing a file is
// confirmed there. The body goes to a hidden partial file beside the chosen
// one and takes the chosen name only when complete, so a failed or cancelled
// download leaves no partial file and an existing file survives it.
//
// While a download runs, a bar above the page shows its progress with a
// Cancel. When it ends, a desktop notification says so ("report.csv
// downloaded", with Open and Show in Folder), or says why it failed; where
// no notification service runs, the bar says the same.
class DownloadSaver {
public:
    // `parent` gives the window the dialogs belong to, when there is one;
    // `application` sends the notifications and holds their actions.
    DownloadSaver(WebKitNetworkSession* session, GApplication* application, std::function<GtkWindow*()> parent);
    DownloadSaver(const DownloadSaver&) = delete;
    DownloadSaver& operator=(const DownloadSaver&) = delete;
    // Downloads still running are cancelled and their partial files removed.
    ~DownloadSaver();

    // The bar, for the window to place above its page.
    GtkWidget* bar() const { return bar_; }

private:
    struct Job {
        DownloadSaver* saver;
        GObjectPtr<WebKitDownload> download;
        GObjectPtr<GtkFileChooserNative> dialog;
        std::filesystem::path chosen;
        std::filesystem::path partial;
        bool failed = false;
        GtkWidget* row = nullptr;  // in the bar while it runs
        GtkWidget* text = nullptr;
        GtkWidget* progress = nullptr;
    };

    static void on_started(WebKitNetworkSession*, WebKitDownload* download, DownloadSaver* self);
    static gboolean on_decide_destination(WebKitDownload*, const char* suggested_name, Job* job);
    static void on_response(GtkNativeDialog*, int response, Job* job);
    static void on_received(WebKitDownload*, guint64, Job* job);
    static void on_failed(WebKitDownload*, GError* error, Job* job);
    static void on_finished(WebKitDownload*, Job* job);
    static void on_row_button(GtkWidget* button, gpointer its_folder);
    static void on_row_close(GtkWidget* button, gpointer);

    void show_running(Job& job);
    // Says how a download ended: a notification, or a row of the bar.
    void tell(const std::string& title, const std::string& body, const std::filesystem::path& saved);
    bool notifications_heard() const;
    void open(const std::filesystem::path& saved, bool its_folder);
    void forget(Job* job);
    void update_bar();

    WebKitNetworkSession* session_;
    GApplication* application_;
    std::function<GtkWindow*()> parent_;
    std::list<Job> jobs_;
    std::set<std::filesystem::path> saved_;  // what this run saved: the only files its actions open
    GtkWidget* bar_;                         // held; placed by the window
    GtkWidget* rows_;
    std::uint64_t told_ = 0;
};

}  // namespace tamsel::shell::gtk
