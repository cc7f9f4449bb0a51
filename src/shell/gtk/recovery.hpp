// @brief A page that could not be loaded, or whose process ended: the program's own page in its place, and the way
// back to it.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <chrono>
#include <optional>
#include <string>

namespace tamsel::shell::gtk {

// When the main frame fails to load (no connection, an unknown name, an
// untrusted certificate, an address the engine refuses) the view shows the
// program's own page: what failed in one sentence and a Retry. It tries the
// address the user was on again by itself, waiting longer each time (2 s to
// 60 s), and at once when the network comes back. A certificate is never
// accepted from here.
//
// When the page's process ends (a crash, or the system short of memory),
// the view shows the program's own page too, under the window's own title,
// with a Reload of the page that was on show. It reloads by itself once; a
// page whose process ends again within a minute waits for the person.
class PageRecovery {
public:
    PageRecovery(WebKitWebView* view, std::string product_name);
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;
    ~PageRecovery();

    // Whether the page's process is gone, or does not answer: keys the page
    // would take first then go to the window's commands at once.
    bool page_is_lost() const;

private:
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   PageRecovery* self);
    static gboolean on_tls_failure(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                   PageRecovery* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, PageRecovery* self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, PageRecovery* self);
    static void on_network_changed(GNetworkMonitor*, gboolean available, PageRecovery* self);

    // The program's own page for `uri`; with `retry_after`, it is loaded again after that wait.
    void show(const std::string& uri, const std::string& title, const std::string& sentence,
              const std::string& note, std::optional<std::chrono::seconds> retry_after);
    void show_failure(const std::string& uri, const std::string& sentence, bool retry_by_itself);
    void schedule_retry(std::chrono::seconds wait);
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
    bool process_gone_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_crash_;
};

}  // namespace tamsel::shell::gtk
