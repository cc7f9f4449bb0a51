#include "shell/gtk/web_view_window.hpp"

#include <string_view>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {
namespace {

bool is_blank(std::string_view address) { return address.empty() || address == "about:blank"; }

std::string_view request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

std::string_view request_uri(WebKitPolicyDecision* decision) {
    return request_uri(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
}

// The window is refused whatever the hook answers: this backend creates no
// windows for pages. An address that does not parse is refused unasked.
void offer_new_window(const NewWindowHook& hook, std::string_view uri) {
    if (auto address = url::Url::parse(uri); address && hook) (void)hook(*address, WindowFeatures{});
}

// The answer to window.open() without an address: a web view related to the
// page, never shown, that lives only until the page gives it an address.
// That address then goes to the new-window hook like any other request.
class AddressLater {
public:
    static GtkWidget* create(WebKitWebView* opener, NewWindowHook hook) {
        auto* self = new AddressLater(opener, std::move(hook));
        return GTK_WIDGET(self->view_.get());
    }

private:
    AddressLater(WebKitWebView* opener, NewWindowHook hook)
        : opener_(opener),
          view_(
              WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr)))),
          hook_(std::move(hook)) {
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect_swapped(view_.get(), "close", G_CALLBACK(finish), this);
        g_signal_connect_swapped(opener_, "destroy", G_CALLBACK(finish), this);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     AddressLater* self) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        const std::string_view uri = request_uri(decision);
        if (is_blank(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        offer_new_window(self->hook_, uri);
        finish(self);
        return TRUE;
    }

    // The view may be inside its own signal: it goes when the loop is idle.
    static void finish(AddressLater* self) {
        if (self->finished_) return;
        self->finished_ = true;
        g_signal_handlers_disconnect_by_data(self->view_.get(), self);
        g_signal_handlers_disconnect_by_data(self->opener_, self);
        g_idle_add(
            +[](gpointer data) -> gboolean {
                delete static_cast<AddressLater*>(data);
                return G_SOURCE_REMOVE;
            },
            self);
    }

    WebKitWebView* opener_;
    GObjectPtr<WebKitWebView> view_;
    NewWindowHook hook_;
    bool finished_ = false;
};

}  // namespace

GObjectPtr<GdkTexture> icon_texture(const config::Icon& icon) {
    GBytesPtr pixels(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    return GObjectPtr<GdkTexture>(gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                         GDK_MEMORY_R8G8B8A8, pixels.get(), icon.width * 4));
}

WebViewWindow::WebViewWindow(GtkApplication* app, WebKitNetworkSession* session, WindowSpec spec,
                             const config::Icon& icon, std::span<const Shortcut> shortcuts,
                             std::function<void()> on_destroyed)
    : window_(GTK_WINDOW(gtk_application_window_new(app))),
      view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr))),
      on_new_window_(std::move(spec.on_new_window)),
      on_navigation_(std::move(spec.on_navigation)),
      icon_(icon),
      min_inner_size_(spec.min_inner_size),
      on_destroyed_(std::move(on_destroyed)) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    gtk_window_set_title(window_, spec.title.c_str());

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools);
    // window.open must reach the new-window hook, which refuses every window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The sizes are the page's: the menu bar comes on top. The view asks for
    // the first size until it is shown, then only for the minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), spec.inner_size.width, spec.inner_size.height);
    gtk_widget_add_tick_callback(GTK_WIDGET(view_), settle_size, this, nullptr);
    gtk_window_set_child(window_, GTK_WIDGET(view_));

    // Keys reach the page first; those it leaves alone come back here.
    shortcuts_ = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(shortcuts_), GTK_PHASE_BUBBLE);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(shortcuts_));
    add_shortcuts(shortcuts);

    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);

    webkit_web_view_load_uri(view_, spec.url.href().c_str());
    gtk_window_present(window_);
}

WebViewWindow::~WebViewWindow() {
    if (window_ == nullptr) return;  // already destroyed by GTK
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
}

std::expected<void, std::string> WebViewWindow::navigate(const url::Url& url) {
    webkit_web_view_load_uri(view_, url.href().c_str());
    return {};
}

std::expected<void, std::string> WebViewWindow::eval(std::string_view script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

std::expected<void, std::string> WebViewWindow::reload() {
    webkit_web_view_reload(view_);
    return {};
}

void WebViewWindow::request_close() {
    if (!webkit_web_view_get_is_web_process_responsive(view_)) {
        on_view_close(view_, this);
        return;
    }
    webkit_web_view_try_close(view_);
}

void WebViewWindow::add_shortcuts(std::span<const Shortcut> shortcuts) {
    for (const Shortcut& shortcut : shortcuts) {
        gtk_shortcut_controller_add_shortcut(
            shortcuts_, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(shortcut.trigger.c_str()),
                                         gtk_named_action_new(shortcut.action.c_str())));
    }
}

gboolean WebViewWindow::on_close_request(GtkWindow*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (window->closing_) return FALSE;
    window->request_close();
    return TRUE;
}

void WebViewWindow::on_view_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    window->closing_ = true;
    gtk_window_destroy(window->window_);
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    g_signal_handlers_disconnect_by_data(window->view_, window);
    window->window_ = nullptr;
    // May delete the window object: nothing of it is touched afterwards.
    auto done = std::move(window->on_destroyed_);
    if (done) done();
}

GtkWidget* WebViewWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    const std::string_view uri = request_uri(action);
    if (is_blank(uri)) return AddressLater::create(view, window->on_new_window_);
    offer_new_window(window->on_new_window_, uri);
    return nullptr;
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !window->on_navigation_) return FALSE;
    auto address = url::Url::parse(request_uri(decision));
    if (!address || window->on_navigation_(*address) == NavigationResponse::allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// GTK 4 takes window icons from the icon theme; the compiled-in pixels are
// set on the surface once it exists.
void WebViewWindow::on_realize(GtkWidget* widget, gpointer self) {
    const config::Icon& icon = static_cast<WebViewWindow*>(self)->icon_;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (icon.rgba.empty() || surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
    GObjectPtr<GdkTexture> texture = icon_texture(icon);
    GList textures{texture.get(), nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &textures);
}

gboolean WebViewWindow::settle_size(GtkWidget* view, GdkFrameClock*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (gtk_widget_get_width(view) == 0) return G_SOURCE_CONTINUE;
    GtkWidget* toplevel = GTK_WIDGET(window->window_);
    gtk_window_set_default_size(window->window_, gtk_widget_get_width(toplevel), gtk_widget_get_height(toplevel));
    gtk_widget_set_size_request(view, window->min_inner_size_.width, window->min_inner_size_.height);
    return G_SOURCE_REMOVE;
}

}  // namespace tamsel::shell::gtk
