#include "shell/gtk/gtk_backend.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <thread>

#include "shell/gtk/accelerator.hpp"

namespace tamsel::shell::gtk {
namespace {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* object) : object_(object) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    T* get() const { return object_; }

private:
    T* object_ = nullptr;
};

class WebViewWindow final : public Window {
public:
    WebViewWindow(GtkWindow* window, WebKitWebView* view, NewWindowHook hook)
        : window_(window), view_(view), hook_(std::move(hook)) {}

    std::expected<void, std::string> navigate(const url::Url& url) override {
        webkit_web_view_load_uri(view_, url.href().c_str());
        return {};
    }
    std::expected<void, std::string> eval(std::string_view script) override {
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    }
    std::expected<void, std::string> reload() override {
        webkit_web_view_reload(view_);
        return {};
    }

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    const NewWindowHook& hook() const { return hook_; }

private:
    GtkWindow* window_;
    WebKitWebView* view_;
    NewWindowHook hook_;
};

constexpr std::string_view action_name(StandardItem item) {
    switch (item) {
        case StandardItem::about: return "about";
        case StandardItem::hide: return "hide";
        case StandardItem::hide_others: return "hide-others";
        case StandardItem::show_all: return "show-all";
        case StandardItem::quit: return "quit";
        case StandardItem::undo: return "undo";
        case StandardItem::redo: return "redo";
        case StandardItem::cut: return "cut";
        case StandardItem::copy: return "copy";
        case StandardItem::paste: return "paste";
        case StandardItem::select_all: return "select-all";
        case StandardItem::fullscreen: return "fullscreen";
        case StandardItem::minimize: return "minimize";
        case StandardItem::maximize: return "zoom";
        case StandardItem::close_window: return "close-window";
    }
    return "";
}

class GtkBackend final : public Backend {
public:
    GtkBackend(const config::AppContext& context, GtkApplication* app)
        : app_name_(context.config.product_name),
          package_(context.package_info),
          icon_(context.default_window_icon),
          app_(app) {}

    void run(std::function<void()> ready) override {
        ready_ = std::move(ready);
        g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             auto* backend = static_cast<GtkBackend*>(self);
                             if (auto ready = std::exchange(backend->ready_, nullptr)) ready();
                         }),
                         this);
        // No arguments: the program reads its own command line, and GApplication
        // would refuse the ones it does not know.
        g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    }

    std::expected<void, std::string> set_menu(const Menu& menu,
                                              std::function<void(const MenuEvent&)> on_event) override {
        on_menu_event_ = std::move(on_event);
        GObjectPtr<GMenu> bar(g_menu_new());
        for (const Submenu& submenu : menu.submenus) {
            GObjectPtr<GMenu> items(g_menu_new());
            GObjectPtr<GMenu> section(g_menu_new());
            auto close_section = [&] {
                if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
                    g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
                }
                section = GObjectPtr<GMenu>(g_menu_new());
            };
            for (const MenuItem& item : submenu.items) {
                if (std::holds_alternative<Separator>(item)) {
                    close_section();
                } else if (const auto* own = std::get_if<OwnMenuItem>(&item)) {
                    auto ok = add_own_item(section.get(), *own);
                    if (!ok) return ok;
                } else {
                    const auto& standard = std::get<StandardMenuItem>(item);
                    // Hiding other applications and showing them again has no
                    // meaning on Linux desktops; the items stay in the menu
                    // model for macOS and are left out here.
                    if (standard.kind == StandardItem::hide_others || standard.kind == StandardItem::show_all) {
                        continue;
                    }
                    auto ok = add_standard_item(section.get(), standard);
                    if (!ok) return ok;
                }
            }
            close_section();
            g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(items.get()));
        }
        gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
        return {};
    }

    std::expected<void, std::string> create_window(WindowSpec spec) override {
        GtkWidget* window = gtk_application_window_new(app_.get());
        if (window == nullptr) return std::unexpected(std::string("the window could not be created"));
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
        gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), spec.inner_size.width, spec.inner_size.height);
        gtk_widget_set_size_request(window, spec.min_inner_size.width, spec.min_inner_size.height);

        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, spec.devtools);
        // window.open must reach the new-window hook, which refuses every window.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));

        auto [it, inserted] = windows_.try_emplace(
            spec.label, std::make_unique<WebViewWindow>(GTK_WINDOW(window), view, std::move(spec.on_new_window)));
        if (!inserted) {
            gtk_window_destroy(GTK_WINDOW(window));
            return std::unexpected(fmt::format("a window labelled `{}` already exists", spec.label));
        }
        g_signal_connect(view, "create", G_CALLBACK(on_create), it->second.get());
        g_object_set_data_full(G_OBJECT(window), "tamsel-label", g_strdup(spec.label.c_str()), g_free);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             const char* label =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tamsel-label"));
                             static_cast<GtkBackend*>(self)->windows_.erase(label);
                         }),
                         this);

        webkit_web_view_load_uri(view, spec.url.href().c_str());
        gtk_window_present(GTK_WINDOW(window));
        return {};
    }

    Window* window(std::string_view label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    std::expected<void, std::string> run_on_main_thread(std::function<void()> job) override {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(job)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return {};
    }

    void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

private:
    // The shell refuses without asking the hook when the address does not parse.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        const auto* window = static_cast<const WebViewWindow*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto address = url::Url::parse(uri != nullptr ? uri : "");
        if (address && window->hook()) {
            // This backend creates no windows for pages, so "allow" is refused as well.
            (void)window->hook()(*address, WindowFeatures{});
        }
        return nullptr;
    }

    std::expected<void, std::string> add_accelerator(const std::string& action, std::string_view shortcut) {
        if (shortcut.empty()) return {};
        auto accelerator = to_gtk_accelerator(shortcut);
        if (!accelerator) return std::unexpected(fmt::format("invalid shortcut `{}`", shortcut));
        const char* accels[] = {accelerator->c_str(), nullptr};
        gtk_application_set_accels_for_action(app_.get(), action.c_str(), accels);
        return {};
    }

    std::expected<void, std::string> add_own_item(GMenu* section, const OwnMenuItem& item) {
        std::string name = fmt::format("item-{}", own_items_++);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, item.enabled);
        g_object_set_data_full(G_OBJECT(action), "tamsel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             auto* backend = static_cast<GtkBackend*>(self);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "tamsel-id"));
                             if (backend->on_menu_event_) backend->on_menu_event_(MenuEvent{id});
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
        g_object_unref(action);
        std::string detailed = "app." + name;
        g_menu_append(section, item.label.c_str(), detailed.c_str());
        return add_accelerator(detailed, item.accelerator);
    }

    std::expected<void, std::string> add_standard_item(GMenu* section, const StandardMenuItem& item) {
        std::string name(action_name(item.kind));
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_object_set_data(G_OBJECT(action), "tamsel-kind", GINT_TO_POINTER(static_cast<int>(item.kind)));
        g_signal_connect(
            action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                auto kind = static_cast<StandardItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "tamsel-kind")));
                static_cast<GtkBackend*>(self)->perform(kind);
            }),
            this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
        g_object_unref(action);
        std::string detailed = "app." + name;
        std::string label = item.label ? *item.label : standard_label(item.kind, app_name_);
        g_menu_append(section, label.c_str(), detailed.c_str());
        return add_accelerator(detailed, standard_accelerator(item.kind, KeyPlatform::linux));
    }

    const WebViewWindow* active_window() const {
        GtkWindow* active = gtk_application_get_active_window(app_.get());
        for (const auto& [label, window] : windows_) {
            if (window->gtk_window() == active) return window.get();
        }
        return nullptr;
    }

    void perform(StandardItem kind) {
        if (kind == StandardItem::quit) {
            g_application_quit(G_APPLICATION(app_.get()));
            return;
        }
        if (kind == StandardItem::about) {
            show_about();
            return;
        }
        const WebViewWindow* window = active_window();
        if (window == nullptr) return;
        GtkWindow* gtk_window = window->gtk_window();
        const char* editing = nullptr;
        switch (kind) {
            case StandardItem::undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
            case StandardItem::redo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
            case StandardItem::cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
            case StandardItem::copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
            case StandardItem::paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
            case StandardItem::select_all: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
            // Linux has no hiding of a whole application; minimising its window comes closest.
            case StandardItem::hide:
            case StandardItem::minimize: gtk_window_minimize(gtk_window); break;
            case StandardItem::maximize:
                if (gtk_window_is_maximized(gtk_window))
                    gtk_window_unmaximize(gtk_window);
                else
                    gtk_window_maximize(gtk_window);
                break;
            case StandardItem::fullscreen:
                if (gtk_window_is_fullscreen(gtk_window))
                    gtk_window_unfullscreen(gtk_window);
                else
                    gtk_window_fullscreen(gtk_window);
                break;
            case StandardItem::close_window: gtk_window_close(gtk_window); break;
            default: break;
        }
        if (editing != nullptr) webkit_web_view_execute_editing_command(window->view(), editing);
    }

    void show_about() {
        // GTK 4 windows take their icon from the icon theme by name, so the
        // compiled-in pixels show where GTK takes pixels: the About dialog.
        GBytes* pixels = g_bytes_new_static(icon_.rgba.data(), icon_.rgba.size());
        GObjectPtr<GdkTexture> logo(gdk_memory_texture_new(static_cast<int>(icon_.width),
                                                           static_cast<int>(icon_.height), GDK_MEMORY_R8G8B8A8, pixels,
                                                           icon_.width * 4));
        g_bytes_unref(pixels);
        std::string version = package_.version.to_string();
        gtk_show_about_dialog(gtk_application_get_active_window(app_.get()), "program-name", package_.name.c_str(),
                              "version", version.c_str(), "comments", package_.description.c_str(), "logo", logo.get(),
                              nullptr);
    }

    std::string app_name_;
    config::PackageInfo package_;
    config::Icon icon_;
    GObjectPtr<GtkApplication> app_;
    std::function<void()> ready_;
    std::function<void(const MenuEvent&)> on_menu_event_;
    std::size_t own_items_ = 0;
    std::map<std::string, std::unique_ptr<WebViewWindow>, std::less<>> windows_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> create_backend(const config::AppContext& context) {
    if (!gtk_init_check()) return std::unexpected(std::string("failed to initialise GTK (no display?)"));
    g_set_prgname(context.package_info.package_name.c_str());
    g_set_application_name(context.config.product_name.c_str());
    const char* id =
        g_application_id_is_valid(context.config.identifier.c_str()) ? context.config.identifier.c_str() : nullptr;
    GtkApplication* app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    if (app == nullptr) return std::unexpected(std::string("failed to create the application"));
    return std::make_unique<GtkBackend>(context, app);
}

}  // namespace tamsel::shell::gtk
