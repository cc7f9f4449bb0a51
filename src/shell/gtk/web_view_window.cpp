/*
 * Builds one top-level window around a WebKit web view and wires it to the rest of the shell. The
 * constructor creates the view and its helpers (find bar, permission prompts, printer, page
 * recovery, leave prompt, sign-in prompt, history), stacks the bars above an overlay holding the
 * page and a zoom label, places the window, installs shortcuts, connects signals and loads the
 * first address. Closing goes through the page: request_close asks it unless it is lost,
 * on_view_close saves the state and destroys the window, and on_destroy clears window_ and runs
 * on_destroyed last, which may delete this object. No window is ever opened for a page; such
 * requests reach the new-window hook, and window.open without an address is caught by
 * AddressLater. Zoom is kept per site, restored on each commit and stored when changed.
 */
#include "shell/gtk/web_view_window.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "json/state_file.hpp"
#include "log/log.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/window_geometry.hpp"

namespace tamsel::shell::gtk {
namespace {

// An empty address and about:blank both mean the page has not yet said where it goes.
bool is_blank(std::string_view address) { return address.empty() || address == "about:blank"; }

constexpr int window_state_version = 1;

// What a work area leaves the page: the title bar, the menu bar and the
// frame's borders come off it.
constexpr int chrome_width = 8, chrome_height = 80;

// Example: a 1920×1080 work area leaves 1912×1000 for the page.
Size room_in(const Rectangle& area) { return {area.width - chrome_width, area.height - chrome_height}; }

// A request with no URI gives an empty view, which is_blank counts as blank; the view points into
// WebKit's request and lives only as long as it.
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
    // WindowFeatures is left default, so no size or position the page asked for is passed on.
    if (auto address = url::Url::parse(uri); address && hook) (void)hook(*address, WindowFeatures{});
}

// The answer to window.open() without an address: a web view related to the
// page, never shown, that lives only until the page gives it an address.
// That address then goes to the new-window hook like any other request.
class AddressLater {
public:
    // The object owns itself: it is deleted only through finish, which every exit path reaches.
    static GtkWidget* create(WebKitWebView* opener, NewWindowHook hook) {
        auto* self = new AddressLater(opener, std::move(hook));
        return GTK_WIDGET(self->view_.get());
    }

private:
    // related-view ties the hidden view to the opener's page, so the script that called
    // window.open can reach it; ref_sink takes the floating reference, which view_ then owns.
    AddressLater(WebKitWebView* opener, NewWindowHook hook)
        : opener_(opener),
          view_(
              WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr)))),
          hook_(std::move(hook)) {
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect_swapped(view_.get(), "close", G_CALLBACK(finish), this);
        // If the opener goes first, the hidden view goes too, so nothing waits forever for an
        // address.
        g_signal_connect_swapped(opener_, "destroy", G_CALLBACK(finish), this);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     AddressLater* self) {
        // Only navigations carry the address the page gives; other decisions take WebKit's
        // default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        const std::string_view uri = request_uri(decision);
        // The initial blank load is let through; the first real address is the one wanted.
        if (is_blank(uri)) return FALSE;
        // Ignored so the hidden view never loads it; the address goes to the hook instead and the
        // view is done.
        webkit_policy_decision_ignore(decision);
        offer_new_window(self->hook_, uri);
        finish(self);
        return TRUE;
    }

    // The view may be inside its own signal: it goes when the loop is idle.
    static void finish(AddressLater* self) {
        // Close, the opener's destroy and a policy decision can each reach finish; the flag makes
        // every call after the first a no-op.
        if (self->finished_) return;
        self->finished_ = true;
        g_signal_handlers_disconnect_by_data(self->view_.get(), self);
        g_signal_handlers_disconnect_by_data(self->opener_, self);
        // Deleting here would free view_ while its own signal may still be running, so deletion
        // waits for the idle loop.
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

// The level over the page, large and rounded, as the desktop's own
// on-screen displays are.
void style_the_zoom_level(GdkDisplay* display) {
    // The flag is process-wide: the style goes to the display of the first window only, and later
    // calls return at once.
    static bool styled = false;
    if (std::exchange(styled, true)) return;
    // The display keeps its own reference to the provider, so dropping style at the end of this
    // function leaves the style in force.
    GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), ".zoom-level { padding: 12px 28px; border-radius: 12px; font-size: 22pt; }",
                                    -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(style.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// The pixels are wrapped without a copy, so icon.rgba must outlive the texture; rows are four
// bytes per pixel, e.g. 256 bytes for a 64-pixel-wide icon.
GObjectPtr<GdkTexture> icon_texture(const config::Icon& icon) {
    GBytesPtr pixels(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    return GObjectPtr<GdkTexture>(gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                         GDK_MEMORY_R8G8B8A8, pixels.get(), icon.width * 4));
}

WebViewWindow::WebViewWindow(GtkApplication* app, WebKitNetworkSession* session, WindowSpec spec,
                             const config::Icon& icon, std::span<const Shortcut> shortcuts, PageSettings& settings,
                             std::function<void()> on_destroyed)
    : window_(GTK_WINDOW(gtk_application_window_new(app))),
      view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr))),
      title_(std::move(spec.title)),
      settings_(settings),
      remember_state_(spec.remember_state),
      on_new_window_(std::move(spec.on_new_window)),
      on_navigation_(std::move(spec.on_navigation)),
      icon_(icon),
      min_inner_size_(spec.min_inner_size),
      on_destroyed_(std::move(on_destroyed)) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    gtk_window_set_title(window_, title_.c_str());

    WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(web_settings, spec.devtools);
    // window.open must reach the new-window hook, which refuses every window.
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
    // The engine's user agent gains the application's name and version.
    webkit_settings_set_user_agent_with_application_details(web_settings, settings_.application_name.c_str(),
                                                             settings_.application_version.c_str());

    // The bars take room above the page while they are open; they never cover it.
    find_bar_ = std::make_unique<FindBar>(view_);
    permissions_ = std::make_unique<PermissionPrompts>(view_, settings_.permissions);
    printer_ = std::make_unique<Printer>(view_, window_);
    recovery_ = std::make_unique<PageRecovery>(view_, title_);
    // Reports that the page kept itself open to close_kept only when this window had asked it to
    // close; the flag is cleared either way.
    leave_prompt_ = std::make_unique<LeavePrompt>(view_, window_, [this] {
        if (std::exchange(closing_asked_, false) && settings_.close_kept) settings_.close_kept();
    });
    sign_in_ = std::make_unique<SignInPrompt>(view_, window_);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), permissions_->widget());
    // The downloads bar is one widget shared through the settings; it joins this window only if no
    // other window holds it, since a widget has a single parent.
    if (settings_.downloads_bar != nullptr && gtk_widget_get_parent(settings_.downloads_bar) == nullptr) {
        gtk_box_append(GTK_BOX(content), settings_.downloads_bar);
    }
    gtk_box_append(GTK_BOX(content), find_bar_->widget());
    // The zoom level, shown over the page for a moment when it changes.
    GtkWidget* over_page = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(over_page), GTK_WIDGET(view_));
    zoom_shown_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(zoom_shown_, "osd");
    gtk_widget_add_css_class(zoom_shown_, "zoom-level");
    style_the_zoom_level(gtk_widget_get_display(GTK_WIDGET(window_)));
    gtk_widget_set_halign(zoom_shown_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(zoom_shown_, GTK_ALIGN_CENTER);
    // The label lets clicks and the pointer through to the page beneath it.
    gtk_widget_set_can_target(zoom_shown_, FALSE);
    gtk_widget_set_visible(zoom_shown_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(over_page), zoom_shown_);
    gtk_widget_set_vexpand(over_page, TRUE);
    gtk_box_append(GTK_BOX(content), over_page);
    gtk_window_set_child(window_, content);
    // Sizes and maximizing are settled here, before the window is presented.
    place(spec);

    // Keys reach the page first; those it leaves alone come back here. A page
    // whose process is gone or does not answer hands back nothing: then the
    // window takes its keys before the page.
    shortcuts_ = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    // Bubble phase: the page sees keys first and these act only on what it passes on.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(shortcuts_), GTK_PHASE_BUBBLE);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(shortcuts_));
    shortcuts_of_a_lost_page_ = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    // Capture phase: this controller sees keys before the page, but its keys act only while the
    // page is lost; otherwise they pass on untouched.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(shortcuts_of_a_lost_page_), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(shortcuts_of_a_lost_page_));
    add_shortcuts(shortcuts);
    add_own_keys();
    // Ctrl with the wheel zooms, as in browsers; the wheel alone scrolls the page.
    GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    // Capture phase catches Ctrl with the wheel before the view scrolls.
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    g_signal_connect(wheel, "scroll", G_CALLBACK(on_scroll), this);
    gtk_widget_add_controller(GTK_WIDGET(view_), wheel);
    history_ = std::make_unique<HistoryHabits>(view_);

    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Connected after GTK's own handlers, so the surface exists when the icon is set and the
    // window is mapped when it is moved.
    g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect_after(window_, "map", G_CALLBACK(on_map), this);

    webkit_web_view_load_uri(view_, spec.url.href().c_str());
    gtk_window_present(window_);
}

WebViewWindow::~WebViewWindow() {
    if (zoom_hiding_ != 0) g_source_remove(zoom_hiding_);
    find_bar_.reset();
    permissions_.reset();
    printer_.reset();
    recovery_.reset();
    history_.reset();
    leave_prompt_.reset();
    sign_in_.reset();
    // on_destroy nulls window_ when GTK destroyed it first; the window is then not destroyed
    // twice.
    if (window_ == nullptr) return;  // already destroyed by GTK
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
}

// Always succeeds here; a failed load shows only later, through the view's load signals.
std::expected<void, std::string> WebViewWindow::navigate(const url::Url& url) {
    // WebKit asks the page's beforeunload handler before any load it is given.
    // A script's location.assign would only schedule the load, and an earlier
    // load that commits meanwhile drops it: a link could be lost.
    webkit_web_view_load_uri(view_, url.href().c_str());
    return {};
}

// A view with no address yet, or one that does not parse, gives nullopt.
std::optional<url::Url> WebViewWindow::current_address() const {
    const char* uri = webkit_web_view_get_uri(view_);
    auto address = url::Url::parse(uri != nullptr ? uri : "");
    return address ? std::optional(std::move(*address)) : std::nullopt;
}

// No callback is given, so the script's result and any error are dropped and this always succeeds.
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
    // Marks that this window asked, so the leave prompt's report of a kept page reaches close_kept
    // only then.
    closing_asked_ = true;
    // A page whose process is gone, or that does not answer, cannot be asked.
    if (recovery_->page_is_lost()) {
        on_view_close(view_, this);
        return;
    }
    // The view runs the page's beforeunload handler and emits close if the page agrees, which
    // reaches on_view_close.
    webkit_web_view_try_close(view_);
}

void WebViewWindow::add_shortcuts(std::span<const Shortcut> shortcuts) {
    for (const Shortcut& shortcut : shortcuts) {
        // gtk_widget_activate_action returns FALSE when no such action is found or it is disabled,
        // so the key then goes on.
        add_key(shortcut.trigger.c_str(), [this, action = shortcut.action]() -> gboolean {
            return gtk_widget_activate_action(GTK_WIDGET(window_), action.c_str(), nullptr);
        });
    }
}

// Each trigger is added to both controllers with its own Key copy of run, freed by its callback
// action when the shortcut goes. In the bubble controller it runs whenever the page passes the key
// on; in the capture controller it runs only while the page is lost, and otherwise returns FALSE
// so the key reaches the page.
void WebViewWindow::add_key(const char* triggers, const std::function<gboolean()>& run) {
    struct Key {
        WebViewWindow* window;
        std::function<gboolean()> run;
        bool only_for_a_lost_page;
    };
    auto* callback = +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        auto* key = static_cast<Key*>(data);
        if (key->only_for_a_lost_page && !key->window->recovery_->page_is_lost()) return FALSE;
        return key->run();
    };
    auto free_key = +[](gpointer data) { delete static_cast<Key*>(data); };
    for (auto [controller, lost_only] : {std::pair{shortcuts_, false}, std::pair{shortcuts_of_a_lost_page_, true}}) {
        gtk_shortcut_controller_add_shortcut(
            controller, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(triggers),
                                         gtk_callback_action_new(callback, new Key{this, run, lost_only}, free_key)));
    }
}

gboolean WebViewWindow::on_close_request(GtkWindow*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // Until on_view_close has set closing_, the window's own close is stopped and the page is
    // asked instead; after that a close request passes through.
    if (window->closing_) return FALSE;
    window->request_close();
    return TRUE;
}

void WebViewWindow::on_view_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    window->closing_ = true;
    // Saved before the destroy, since the state is read from the live window.
    window->save_state();
    gtk_window_destroy(window->window_);
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    g_signal_handlers_disconnect_by_data(window->view_, window);
    // The null tells the destructor the window is already gone.
    window->window_ = nullptr;
    // May delete the window object: nothing of it is touched afterwards.
    auto done = std::move(window->on_destroyed_);
    if (done) done();
}

GtkWidget* WebViewWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    const std::string_view uri = request_uri(action);
    // A blank address gets a hidden related view for the page to give an address to later;
    // otherwise the hook hears of it and nullptr makes no view.
    if (is_blank(uri)) return AddressLater::create(view, window->on_new_window_);
    offer_new_window(window->on_new_window_, uri);
    return nullptr;
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // Only navigation actions, and only with a hook, are judged here; anything else, and an
    // address that does not parse, gets WebKit's default.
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
    // A one-element list built on the stack.
    GList textures{texture.get(), nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &textures);
}

// Runs each frame until the view has a width, i.e. has been laid out; then the window's current
// size becomes its default and the view's request drops from the first size to the minimum, so the
// user can shrink it. Example: first size 1200×800 and minimum 400×300 leave the window at its
// size but able to shrink to a 400×300 page.
gboolean WebViewWindow::settle_size(GtkWidget* view, GdkFrameClock*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (gtk_widget_get_width(view) == 0) return G_SOURCE_CONTINUE;
    GtkWidget* toplevel = GTK_WIDGET(window->window_);
    gtk_window_set_default_size(window->window_, gtk_widget_get_width(toplevel), gtk_widget_get_height(toplevel));
    gtk_widget_set_size_request(view, window->min_inner_size_.width, window->min_inner_size_.height);
    return G_SOURCE_REMOVE;
}

void WebViewWindow::place(const WindowSpec& spec) {
    const std::vector<Rectangle> areas = work_areas(gtk_widget_get_display(GTK_WIDGET(window_)));
    // A saved state is used only if it reads, parses as a window state and is restorable on the
    // current work areas.
    if (remember_state_) {
        auto saved = json::read_state_file(settings_.window_state_file, window_state_version);
        auto state = saved ? WindowState::from_json(*saved) : std::nullopt;
        if (saved && !state) log::debug("ignoring {}: not a window state", settings_.window_state_file.string());
        if (state) state = restorable(*state, areas);
        if (state) {
            const Size minimum =
                fit_first_size(spec.min_inner_size, spec.min_inner_size, room_in(areas.front())).minimum;
            min_inner_size_ = minimum;
            gtk_widget_set_size_request(GTK_WIDGET(view_), minimum.width, minimum.height);
            gtk_window_set_default_size(window_, state->size.width, state->size.height);
            if (state->maximized) gtk_window_maximize(window_);
            if (state->fullscreen) gtk_window_fullscreen(window_);
            // The position waits for on_map, when the window can be moved.
            restore_frame_ = state->frame;
            return;
        }
    }
    // The sizes are the page's: the menu bar comes on top. The view asks for
    // the first size until it is shown, then only for the minimum.
    const FirstSize first = areas.empty()
                                ? FirstSize{spec.inner_size, spec.min_inner_size}
                                : fit_first_size(spec.inner_size, spec.min_inner_size, room_in(areas.front()));
    min_inner_size_ = first.minimum;
    gtk_widget_set_size_request(GTK_WIDGET(view_), first.size.width, first.size.height);
    gtk_widget_add_tick_callback(GTK_WIDGET(view_), settle_size, this, nullptr);
    // opens_maximized decides from the asked size, the room and whether the work areas are really
    // known.
    if (!areas.empty() && opens_maximized(spec.inner_size, room_in(areas.front()),
                                          work_areas_known(gtk_widget_get_display(GTK_WIDGET(window_))))) {
        gtk_window_maximize(window_);
    }
}

void WebViewWindow::save_state() {
    if (!remember_state_) return;
    int width = 0, height = 0;
    // The default size is saved, the same kind of value place restores with
    // gtk_window_set_default_size; an unset or zero size saves nothing.
    gtk_window_get_default_size(window_, &width, &height);
    if (width <= 0 || height <= 0) return;
    const WindowState state{{width, height},
                            static_cast<bool>(gtk_window_is_maximized(window_)),
                            static_cast<bool>(gtk_window_is_fullscreen(window_)),
                            window_frame(window_)};
    json::write_state_file(settings_.window_state_file, window_state_version, state.to_json());
}

void WebViewWindow::on_map(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // The saved frame is applied at the first map only; exchange clears it.
    if (auto frame = std::exchange(window->restore_frame_, std::nullopt)) move_window(window->window_, *frame);
}

void WebViewWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    const char* title = webkit_web_view_get_title(view);
    const std::string& own = window->title_;
    // Example: a page titled "Inbox" in a window titled "Mail" gives "Inbox — Mail"; an untitled
    // page shows only "Mail".
    const std::string text = title != nullptr && title[0] != '\0' ? fmt::format("{} \u2014 {}", title, own) : own;
    gtk_window_set_title(window->window_, text.c_str());
}

// Each site opens at the zoom it was last given.
void WebViewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // At commit the new site is known and nothing of it is drawn yet; zoom_changed hears of the
    // level each time.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<WebViewWindow*>(self);
    const double level = window->settings_.zoom.level(site_of(view));
    webkit_web_view_set_zoom_level(view, level);
    if (window->settings_.zoom_changed) window->settings_.zoom_changed(level);
}

double WebViewWindow::zoom_level() const { return webkit_web_view_get_zoom_level(view_); }

void WebViewWindow::zoom_to(double level) {
    webkit_web_view_set_zoom_level(view_, level);
    const std::string here = site_of(view_);
    // A level is not stored under "null", the site_of result for a page without a site of its own.
    if (here != "null") settings_.zoom.set(here, level);
    if (settings_.zoom_changed) settings_.zoom_changed(level);
    show_zoom(level);
}

void WebViewWindow::show_zoom(double level) {
    // The timer restarts with each change, so the label hides 1.5 s after the last step.
    if (zoom_hiding_ != 0) g_source_remove(zoom_hiding_);
    zoom_hiding_ = 0;
    // At 100% the label is hidden at once and no timer runs; at 1.1 it shows "110%".
    const bool other = zoom_percent(level) != 100;
    gtk_widget_set_visible(zoom_shown_, other);
    if (!other) return;
    gtk_label_set_text(GTK_LABEL(zoom_shown_), fmt::format("{}%", zoom_percent(level)).c_str());
    zoom_hiding_ = g_timeout_add(
        1500,
        +[](gpointer self) -> gboolean {
            auto* window = static_cast<WebViewWindow*>(self);
            window->zoom_hiding_ = 0;
            gtk_widget_set_visible(window->zoom_shown_, FALSE);
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean WebViewWindow::on_scroll(GtkEventControllerScroll* controller, double, double dy, gpointer self) {
    const GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    // Without Ctrl, or with no vertical motion, the event goes on to the page; upward motion (dy <
    // 0) zooms in.
    if ((state & GDK_CONTROL_MASK) == 0 || dy == 0) return FALSE;
    auto* window = static_cast<WebViewWindow*>(self);
    const double level = webkit_web_view_get_zoom_level(window->view_);
    window->zoom_to(dy < 0 ? zoom_in(level) : zoom_out(level));
    return TRUE;
}

// Find, zoom and print, the way the desktop's browsers take them; none is
// in the menu, and the page may keep any of them for itself.
void WebViewWindow::add_own_keys() {
    using Run = gboolean (*)(WebViewWindow&);
    // Each own key goes through add_key, so the page may keep it and it still works while the page
    // is lost.
    auto add = [this](const char* triggers, Run run) { add_key(triggers, [this, run] { return run(*this); }); };
    add("<Control>f", [](WebViewWindow& w) -> gboolean {
        w.find_bar_->open();
        return TRUE;
    });
    add("<Control>g|F3", [](WebViewWindow& w) -> gboolean {
        if (!w.find_bar_->is_open()) w.find_bar_->open();
        w.find_bar_->next();
        return TRUE;
    });
    add("<Control><Shift>g|<Shift>F3", [](WebViewWindow& w) -> gboolean {
        if (!w.find_bar_->is_open()) w.find_bar_->open();
        w.find_bar_->previous();
        return TRUE;
    });
    add("Escape", [](WebViewWindow& w) -> gboolean {
        // Escape is claimed only while the find bar is open; otherwise it goes on.
        if (!w.find_bar_->is_open()) return FALSE;
        w.find_bar_->close();
        return TRUE;
    });
    // The zoom's other keys, beside those its menu items show.
    add("<Control>equal|<Control>KP_Add", [](WebViewWindow& w) -> gboolean {
        w.zoom_to(zoom_in(w.zoom_level()));
        return TRUE;
    });
    add("<Control>KP_Subtract", [](WebViewWindow& w) -> gboolean {
        w.zoom_to(zoom_out(w.zoom_level()));
        return TRUE;
    });
    add("<Control>KP_0", [](WebViewWindow& w) -> gboolean {
        // Back to 100%.
        w.zoom_to(1.0);
        return TRUE;
    });
    add("<Control>p", [](WebViewWindow& w) -> gboolean {
        w.printer_->print();
        return TRUE;
    });
}

}  // namespace tamsel::shell::gtk
