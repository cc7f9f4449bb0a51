/*
 * Replaces a failed load with the program's offline page and loads the address again once that may
 * work. The load-failed and TLS handlers turn the failure into a sentence and call show. show
 * loads that page as alternate HTML under the failed address and, for failures that may pass,
 * starts a timer whose wait comes from attempts_. on_load_changed tells the commit of that page
 * from a real load, and a real load clears failed_uri_, attempts_ and the timer. The network
 * monitor retries at once when the network comes back. failed_uri_, showing_own_page_,
 * started_uri_ and retry_source_ are the state these callbacks share.
 */
#include "shell/gtk/offline.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "shell/offline_page.hpp"
#include "url/url.hpp"

namespace tamsel::shell::gtk {
namespace {

// Failures that are no fault of the network: the program's own policy, a
// download, a load that another replaced.
bool is_network_failure(const GError* error) {
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        // Within the network domain, a cancelled load and an unknown scheme get no offline page.
        return error->code != WEBKIT_NETWORK_ERROR_CANCELLED && error->code != WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL;
    }
    // Any other domain, such as a resolver error, counts as the network's failure.
    return true;
}

std::string host_of(const std::string& uri) {
    auto address = url::Url::parse(uri);
    // Falls back to the whole address when it does not parse or has no host name.
    return address && !address->hostname().empty() ? std::string(address->hostname()) : uri;
}

std::string refused_sentence(const std::string& uri) {
    auto address = url::Url::parse(uri);
    // The port sentence is used only when a port number is found; otherwise the engine is named as
    // the one that refused.
    if (address && address->port_number()) {
        return fmt::format("The address {} uses port {}, which web browsers refuse for safety, so the page was not "
                           "loaded.",
                           host_of(uri), *address->port_number());
    }
    return fmt::format("The page at {} was refused by the web engine, so it was not loaded.", host_of(uri));
}

std::string sentence_for(const std::string& uri, const GError* error) {
    // Both resolver cases mean the host name did not resolve, so they share the hint about the
    // connection.
    if (g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE)) {
        return fmt::format("The address {} could not be found; check the network connection.", host_of(uri));
    }
    std::string reason = error->message;
    // A period is added when missing, e.g. "Connection refused" becomes "Connection refused.".
    if (!reason.empty() && reason.back() != '.') reason += '.';
    return fmt::format("The page at {} could not be loaded: {}", host_of(uri), reason);
}

}  // namespace

OfflineRecovery::OfflineRecovery(WebKitWebView* view, std::string product_name)
    : view_(view), product_name_(std::move(product_name)), monitor_(g_network_monitor_get_default()) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failure), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

OfflineRecovery::~OfflineRecovery() {
    cancel_retry();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(monitor_, this);
}

gboolean OfflineRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                         OfflineRecovery* self) {
    // With no address there is nothing to show or retry, so WebKit keeps the failure.
    if (uri == nullptr) return FALSE;
    log::debug("{} could not be loaded: {} ({} {})", uri, error->message, g_quark_to_string(error->domain),
               error->code);
    // Returning FALSE lets WebKit handle failures that are not the network's.
    if (!is_network_failure(error)) return FALSE;
    self->show(uri, sentence_for(uri, error), true);
    return TRUE;
}

gboolean OfflineRecovery::on_tls_failure(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                         OfflineRecovery* self) {
    // Certificate failures are retried on the timer just as network failures are.
    self->show(uri,
               fmt::format("The connection to {} is not secure: its certificate is not one that can be trusted, "
                           "so the page was not loaded.",
                           host_of(uri)),
               true);
    return TRUE;
}

void OfflineRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, OfflineRecovery* self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        // Remembers the address asked for, since the blank page that replaces a refused address
        // commits as "about:blank".
        self->started_uri_ = uri != nullptr ? uri : "";
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The engine refuses some addresses (ports that browsers block) without a
    // failure: it shows a blank page in their place.
    if (uri != nullptr && std::string_view(uri) == "about:blank" && !self->started_uri_.empty() &&
        self->started_uri_ != "about:blank" && !self->showing_own_page_) {
        // exchange empties started_uri_, so the same start is reported once.
        const std::string refused = std::exchange(self->started_uri_, {});
        log::debug("{} was refused by the engine", refused);
        // No timer: the engine would refuse the same address again.
        self->show(refused, refused_sentence(refused), false);
        return;
    }
    // The offline page commits under the failed address, so its commit only ends the wait for it
    // and keeps the retry state.
    if (self->showing_own_page_ && uri != nullptr && uri == self->failed_uri_) {
        self->showing_own_page_ = false;  // the page above, now on show
        return;
    }
    self->showing_own_page_ = false;
    // Something else loaded: the address the user was on, or another they chose.
    self->cancel_retry();
    self->failed_uri_.clear();
    self->attempts_ = 0;
}

void OfflineRecovery::on_network_changed(GNetworkMonitor*, gboolean available, OfflineRecovery* self) {
    // The network coming back retries at once, without waiting out the timer.
    if (available && !self->failed_uri_.empty()) self->retry();
}

void OfflineRecovery::show(const std::string& uri, const std::string& sentence, bool retry_by_itself) {
    failed_uri_ = uri;
    // Set before loading, so on_load_changed reads the next commit of failed_uri_ as this page and
    // not a real load.
    showing_own_page_ = true;
    // The failed address is the page's base URI, so its commit reports that address to
    // on_load_changed.
    webkit_web_view_load_alternate_html(view_, offline_page(product_name_, sentence, uri, retry_by_itself).c_str(), uri.c_str(),
                                        nullptr);
    if (retry_by_itself) {
        schedule_retry();
    } else {
        cancel_retry();
    }
}

void OfflineRecovery::schedule_retry() {
    cancel_retry();
    // attempts_ rises with each schedule and is reset only by a real load, so retry_delay gets 0,
    // then 1, then 2.
    const auto wait = retry_delay(attempts_++);
    retry_source_ = g_timeout_add_seconds(
        static_cast<guint>(wait.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<OfflineRecovery*>(data);
            // Zeroed first: the source ends by returning G_SOURCE_REMOVE, so cancel_retry inside
            // retry must not remove it as well.
            self->retry_source_ = 0;
            self->retry();
            return G_SOURCE_REMOVE;
        },
        this);
}

void OfflineRecovery::retry() {
    // A retry from the network monitor cancels any timer still waiting.
    cancel_retry();
    if (failed_uri_.empty()) return;
    log::debug("trying {} again", failed_uri_);
    // If this load fails too, load-failed shows the page again and schedules the next wait.
    webkit_web_view_load_uri(view_, failed_uri_.c_str());
}

void OfflineRecovery::cancel_retry() {
    if (retry_source_ != 0) g_source_remove(retry_source_);
    retry_source_ = 0;
}

}  // namespace tamsel::shell::gtk
