/*
 * Watches one web view for main-frame load failures, certificate failures, addresses the engine
 * replaces with a blank page, and web processes that end. In each case it loads the program's own
 * page at the affected address with a sentence about what went wrong. show records that address in
 * failed_uri_ and either schedules a retry or cancels one; retry loads failed_uri_ again, either
 * on a timer or when the network monitor reports the network available. on_load_changed tells the
 * own page's commit apart from a real page's, and on a real one clears the address, the timer and
 * the attempt count.
 */
#include "shell/gtk/recovery.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "shell/own_page.hpp"
#include "url/url.hpp"

namespace tamsel::shell::gtk {
namespace {

// Failures that are no fault of the network: the program's own policy, a
// download, a load that another replaced.
bool is_network_failure(const GError* error) {
    // Policy and download errors mean the load stopped for reasons other than the network, so
    // WebKit's own handling stays.
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        // A cancelled load and an unknown scheme pass through too; every other error, including
        // those from other domains such as the resolver, counts as a network failure.
        return error->code != WEBKIT_NETWORK_ERROR_CANCELLED && error->code != WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL;
    }
    return true;
}

std::string host_of(const std::string& uri) {
    auto address = url::Url::parse(uri);
    // Falls back to the whole URI where it does not parse or has an empty host.
    return address && !address->hostname().empty() ? std::string(address->hostname()) : uri;
}

std::string refused_sentence(const std::string& uri) {
    auto address = url::Url::parse(uri);
    // The port is blamed only when the address yields a port number; otherwise the generic
    // sentence is used.
    if (address && address->port_number()) {
        return fmt::format("The address {} uses port {}, which web browsers refuse for safety, so the page was not "
                           "loaded.",
                           host_of(uri), *address->port_number());
    }
    return fmt::format("The page at {} was refused by the web engine, so it was not loaded.", host_of(uri));
}

std::string sentence_for(const std::string& uri, const GError* error) {
    // Name-not-found and temporary resolver failures get the connection hint; any other error
    // shows its own message.
    if (g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE)) {
        return fmt::format("The address {} could not be found; check the network connection.", host_of(uri));
    }
    std::string reason = error->message;
    // A full stop is added so the sentence ends cleanly, e.g. "Connection refused" becomes "...:
    // Connection refused."; an empty message is left as it is.
    if (!reason.empty() && reason.back() != '.') reason += '.';
    return fmt::format("The page at {} could not be loaded: {}", host_of(uri), reason);
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, std::string product_name)
    : view_(view), product_name_(std::move(product_name)), monitor_(g_network_monitor_get_default()) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failure), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

PageRecovery::~PageRecovery() {
    cancel_retry();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(monitor_, this);
}

gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                         PageRecovery* self) {
    // Without an address there is nothing to show or retry, so WebKit's own handling runs.
    if (uri == nullptr) return FALSE;
    log::debug("{} could not be loaded: {} ({} {})", uri, error->message, g_quark_to_string(error->domain),
               error->code);
    // Returning FALSE leaves these failures to WebKit's default handling.
    if (!is_network_failure(error)) return FALSE;
    self->show_failure(uri, sentence_for(uri, error), true);
    return TRUE;
}

gboolean PageRecovery::on_tls_failure(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                         PageRecovery* self) {
    // The certificate is never offered for acceptance; the address is retried on the usual
    // schedule, like any network failure.
    self->show_failure(uri,
                       fmt::format("The connection to {} is not secure: its certificate is not one that can be "
                                   "trusted, so the page was not loaded.",
                                   host_of(uri)),
                       true);
    return TRUE;
}

void PageRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, PageRecovery* self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        // Remembered so that a commit of about:blank can be matched to the address actually
        // requested.
        self->started_uri_ = uri != nullptr ? uri : "";
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // Any commit means a live web process again, so page_is_lost no longer reports a past
    // termination.
    self->process_gone_ = false;
    // The engine refuses some addresses (ports that browsers block) without a
    // failure: it shows a blank page in their place.
    if (uri != nullptr && std::string_view(uri) == "about:blank" && !self->started_uri_.empty() &&
        self->started_uri_ != "about:blank" && !self->showing_own_page_) {
        const std::string refused = std::exchange(self->started_uri_, {});
        log::debug("{} was refused by the engine", refused);
        self->show_failure(refused, refused_sentence(refused), false);
        return;
    }
    // The own page is loaded with failed_uri_ as its address, so its commit reports that URI; this
    // is how it is told apart from a real load, and the retry state is kept.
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

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, PageRecovery* self) {
    // Retries only when the network becomes available and an address is waiting; retry cancels any
    // pending timer first.
    if (available && !self->failed_uri_.empty()) self->retry();
}

void PageRecovery::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 PageRecovery* self) {
    self->process_gone_ = true;
    const char* current = webkit_web_view_get_uri(view);
    // The page that was on show: the one behind the program's own, when that is on show.
    const std::string uri = self->showing_own_page_ && !self->failed_uri_.empty() ? self->failed_uri_
                            : current != nullptr                                 ? current
                                                                                 : "";
    const auto now = std::chrono::steady_clock::now();
    // A second ending within a minute of the last one, e.g. at 0:00 and 0:40, stops the automatic
    // reload; at 0:00 and 1:30 it reloads again.
    const bool again = self->last_crash_ && now - *self->last_crash_ < std::chrono::minutes(1);
    self->last_crash_ = now;
    log::debug("the page's process ended ({}){}", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash",
               again ? ", again within a minute" : "");
    const std::string sentence =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
            ? "The page stopped: it took more memory than the system allows."
            : "The page stopped unexpectedly: its process ended, by a fault or because the system ran short of memory.";
    // Once, it comes back by itself; a page that stops again waits for the person.
    if (again) {
        self->show(uri, "", sentence, "It stopped again within a minute, so it waits for you: Reload when you are ready.",
                   std::nullopt);
    } else {
        // With an empty title, show labels the button Reload; there is one retry after 3 seconds,
        // and attempts_ is left unchanged.
        self->show(uri, "", sentence, "It loads again by itself in a moment.", std::chrono::seconds(3));
    }
}

bool PageRecovery::page_is_lost() const {
    // Also reports a page whose process is alive but does not respond.
    return process_gone_ || !webkit_web_view_get_is_web_process_responsive(view_);
}

void PageRecovery::show_failure(const std::string& uri, const std::string& sentence, bool retry_by_itself) {
    show(uri, "Cannot load the page", sentence,
         retry_by_itself ? "It tries again by itself, and at once when the network comes back." : "",
         retry_by_itself ? std::optional(retry_delay(attempts_++)) : std::nullopt);
}

void PageRecovery::show(const std::string& uri, const std::string& title, const std::string& sentence,
                        const std::string& note, std::optional<std::chrono::seconds> retry_after) {
    // Set before loading, so the own page's commit matches it in on_load_changed.
    failed_uri_ = uri;
    showing_own_page_ = true;
    const std::string page = own_page({.title = title,
                                       .heading = product_name_,
                                       .sentence = sentence,
                                       .address = uri,
                                       .button = title.empty() ? "Reload" : "Retry",
                                       .note = note});
    // The own page is given the affected address as its URI, which is what lets on_load_changed
    // recognise its commit.
    webkit_web_view_load_alternate_html(view_, page.c_str(), uri.c_str(), nullptr);
    if (retry_after) {
        schedule_retry(*retry_after);
    } else {
        cancel_retry();
    }
}

void PageRecovery::schedule_retry(std::chrono::seconds wait) {
    // Only one timer exists at a time; a new failure replaces the old wait.
    cancel_retry();
    retry_source_ = g_timeout_add_seconds(
        static_cast<guint>(wait.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<PageRecovery*>(data);
            // Zeroed before retry so that its cancel_retry does not remove the source that
            // returning G_SOURCE_REMOVE already ends.
            self->retry_source_ = 0;
            self->retry();
            return G_SOURCE_REMOVE;
        },
        this);
}

void PageRecovery::retry() {
    cancel_retry();
    // Does nothing once a real page has loaded, e.g. when the network comes back with no failure
    // pending.
    if (failed_uri_.empty()) return;
    log::debug("trying {} again", failed_uri_);
    webkit_web_view_load_uri(view_, failed_uri_.c_str());
}

void PageRecovery::cancel_retry() {
    if (retry_source_ != 0) g_source_remove(retry_source_);
    retry_source_ = 0;
}

}  // namespace tamsel::shell::gtk
