// @brief A GTK window holding one web view: policies for new windows and navigations, closing with the page's consent.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <span>
#include <string>

#include "config/embedded.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/window.hpp"

namespace tamsel::shell::gtk {

// A key and the detailed action it runs ("<Control>r", "app.item-3").
struct Shortcut {
    std::string trigger;
    std::string action;
};

// The compiled-in icon's pixels as a texture.
GObjectPtr<GdkTexture> icon_texture(const config::Icon& icon);

class WebViewWindow final : public Window {
public:
    // Creates and presents the window. `on_destroyed` runs once GTK has
    // destroyed it; the object may be deleted from there.
    WebViewWindow(GtkApplication* app, WebKitNetworkSession* session, WindowSpec spec, const config::Icon& icon,
                  std::span<const Shortcut> shortcuts, std::function<void()> on_destroyed);
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;
    ~WebViewWindow() override;

    std::expected<void, std::string> navigate(const url::Url& url) override;
    std::expected<void, std::string> eval(std::string_view script) override;
    std::expected<void, std::string> reload() override;

    // Closes the window once the page agrees: its beforeunload handler may
    // ask the user first. A page that no longer answers is not asked.
    void request_close();
    void add_shortcuts(std::span<const Shortcut> shortcuts);

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    static gboolean on_close_request(GtkWindow*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_realize(GtkWidget* window, gpointer self);
    static gboolean settle_size(GtkWidget* view, GdkFrameClock*, gpointer self);

    GtkWindow* window_;
    WebKitWebView* view_;
    NewWindowHook on_new_window_;
    NavigationHook on_navigation_;
    config::Icon icon_;
    Size min_inner_size_;
    std::function<void()> on_destroyed_;
    GtkShortcutController* shortcuts_ = nullptr;  // owned by the window
    bool closing_ = false;
};

}  // namespace tamsel::shell::gtk
