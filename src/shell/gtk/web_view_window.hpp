// @brief A GTK window holding one web view: policies for new windows and navigations, closing with the page's consent.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "config/embedded.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/history_habits.hpp"
#include "shell/gtk/leave_prompt.hpp"
#include "shell/gtk/sign_in_prompt.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/printing.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"
#include "shell/zoom.hpp"

namespace tamsel::shell::gtk {

// A key and the detailed action it runs ("<Control>r", "app.item-3").
struct Shortcut {
    std::string trigger;
    std::string action;
};

// The compiled-in icon's pixels as a texture.
GObjectPtr<GdkTexture> icon_texture(const config::Icon& icon);

// What the backend's windows share, and keep across restarts.
struct PageSettings {
    // Named in the User-Agent after the engine's own ("Tamsel/0.2.0"), so
    // that a web app can tell it runs in the program.
    std::string application_name, application_version;
    SiteZoom zoom;  // written when the program ends
    std::function<void(double)> zoom_changed;  // the level on show, for what shows it beside the page
    PermissionStore permissions;
    std::filesystem::path window_state_file;  // for windows that keep their size
    GtkWidget* downloads_bar = nullptr;       // above the page of the first window
    std::function<void()> close_kept;         // a page chose to stay when asked to close
};

class WebViewWindow final : public Window {
public:
    // Creates and presents the window. `on_destroyed` runs once GTK has
    // destroyed it; the object may be deleted from there.
    WebViewWindow(GtkApplication* app, WebKitNetworkSession* session, WindowSpec spec, const config::Icon& icon,
                  std::span<const Shortcut> shortcuts, PageSettings& settings, std::function<void()> on_destroyed);
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;
    ~WebViewWindow() override;

    std::expected<void, std::string> navigate(const url::Url& url) override;
    std::optional<url::Url> current_address() const override;
    std::expected<void, std::string> eval(std::string_view script) override;
    std::expected<void, std::string> reload() override;

    // Closes the window once the page agrees: its beforeunload handler may
    // ask the user first. A page that no longer answers is not asked.
    void request_close();
    void add_shortcuts(std::span<const Shortcut> shortcuts);
    // Keeps the size and state the window has now, for the next start.
    void save_state();
    // The page's zoom, kept for its site and shown over the page for a moment.
    double zoom_level() const;
    void zoom_to(double level);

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
    static void on_map(GtkWidget* window, gpointer self);
    static gboolean settle_size(GtkWidget* view, GdkFrameClock*, gpointer self);
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer self);

    // The first size, fitted to the monitor, or the size it was left at.
    void place(const WindowSpec& spec);
    void add_own_keys();
    // `triggers` runs `run` after the page left the key alone, or before the
    // page when its process is lost.
    void add_key(const char* triggers, const std::function<gboolean()>& run);
    void show_zoom(double level);

    GtkWindow* window_;
    WebKitWebView* view_;
    std::string title_;  // the window's own, after the page's: "Page title — Tamsel"
    PageSettings& settings_;
    std::unique_ptr<FindBar> find_bar_;
    std::unique_ptr<Printer> printer_;
    std::unique_ptr<PageRecovery> recovery_;
    std::unique_ptr<HistoryHabits> history_;
    std::unique_ptr<LeavePrompt> leave_prompt_;
    std::unique_ptr<SignInPrompt> sign_in_;
    std::unique_ptr<PermissionPrompts> permissions_;
    bool remember_state_ = false;
    std::optional<Rectangle> restore_frame_;
    NewWindowHook on_new_window_;
    NavigationHook on_navigation_;
    config::Icon icon_;
    Size min_inner_size_;
    std::function<void()> on_destroyed_;
    GtkShortcutController* shortcuts_ = nullptr;                 // owned by the window
    GtkShortcutController* shortcuts_of_a_lost_page_ = nullptr;  // owned by the window
    bool closing_ = false;
    bool closing_asked_ = false;  // its page may be asking whether to leave
    GtkWidget* zoom_shown_ = nullptr;  // owned by the window
    guint zoom_hiding_ = 0;
};

}  // namespace tamsel::shell::gtk
