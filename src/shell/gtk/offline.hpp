// @brief A page that could not be loaded: the program's own page in its place, and retries until it loads.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <string>

namespace tamsel::shell::gtk {

// When the main frame fails to load (no connection, an unknown name, an
// untrusted certificate, an address the engine refuses) the view shows the
// program's own page: what failed in one sentence and a Retry. It tries the address the user was on again by
// itself, waiting longer each time (2 s to 60 s), and at once when the
// network comes back. A certificate is never accepted from here.
class OfflineRecovery {
public:
    OfflineRecovery(WebKitWebView* view, std::string product_name);
    OfflineRecovery(const OfflineRecovery&) = delete;
    OfflineRecovery& operator=(const OfflineRecovery&) = delete;
    ~OfflineRecovery();

private:
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   OfflineRecovery* self);
    static gboolean on_tls_failure(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                   OfflineRecovery* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, OfflineRecovery* self);
    static void on_network_changed(GNetworkMonitor*, gboolean available, OfflineRecovery* self);

    // What failed on the program's own page; with `retry_by_itself`, tried again later.
    void show(const std::string& uri, const std::string& sentence, bool retry_by_itself);
    void schedule_retry();
    void retry();
    void cancel_retry();

    WebKitWebView* view_;
    std::string product_name_;
    GNetworkMonitor* monitor_;  // the default one, owned by GIO
    std::string failed_uri_;    // the address the user was on; empty once it loads
    std::string started_uri_;   // the address of the load in progress
    unsigned attempts_ = 0;
    guint retry_source_ = 0;
    bool showing_own_page_ = false;
};

}  // namespace tamsel::shell::gtk
