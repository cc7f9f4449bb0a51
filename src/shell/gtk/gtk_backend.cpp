/*
 * Puts the Backend interface on GTK and WebKitGTK. create_backend prepares GTK and names the
 * program, then wraps a GtkApplication in GtkBackend. The constructor loads the zoom and
 * permission answers from JSON state files and registers the hand-over action. run() either passes
 * this launch to an instance that already runs and returns, or builds the persistent network
 * session, downloads and spell checking and enters the main loop, writing the zoom file when the
 * loop ends. Menus become GMenu models whose items activate "app." actions. Their accelerators are
 * gathered as Shortcuts for every window, and windows_ maps each label to its window.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <fmt/format.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "json/state_file.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"
#include "shell/gtk/accelerator.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/sign_in_prompt.hpp"
#include "shell/gtk/web_view_window.hpp"

namespace tamsel::shell::gtk {
namespace {

// Each state file is read and written with its own version number.
constexpr int zoom_file_version = 1;
// The action is registered on the application, so a later launch can activate it on the running
// instance over the session bus.
constexpr const char* hand_over_action = "hand-over";
constexpr int permissions_file_version = 1;

// This is the user's data directory, for example ~/.local/share, joined with the application id.
std::filesystem::path data_directory(const std::string& application_id) {
    return std::filesystem::path(g_get_user_data_dir()) / application_id;
}

// Cookies, storage and cache live in the per-user directories named after
// the application, so logins survive a restart as in a browser. They are the
// user's alone: made 0700, or narrowed to it, whatever the umask. Where that
// cannot be (a link, another user's directory), nothing is kept this run.
GObjectPtr<WebKitNetworkSession> persistent_session(const std::string& application_id) {
    // Both directories must be private. The first that cannot be made so sends the whole session
    // to an ephemeral one, so neither is used half-way.
    const auto data = data_directory(application_id);
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / application_id;
    for (const auto& directory : {data, cache}) {
        if (auto mine = platform::make_private_directory(directory); !mine) {
            log::error("keeping no logins or storage this run: {}", mine.error());
            return GObjectPtr<WebKitNetworkSession>(webkit_network_session_new_ephemeral());
        }
    }
    GObjectPtr<WebKitNetworkSession> session(webkit_network_session_new(data.c_str(), cache.c_str()));
    // Cookies go to an SQLite file in the data directory, next to WebKit's own storage.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                 (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

// Spelling in the user's languages (LANGUAGE, then LANG), as "en_US".
std::vector<std::string> spelling_languages() {
    std::vector<std::string> languages;
    // The list ends with a null pointer. It holds variants such as "en_US.UTF-8", "en_US", "en"
    // and "C". Dropping "C", "POSIX" and any name with a codeset or modifier leaves "en_US" and
    // "en".
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
        const std::string_view text = *name;
        if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos) continue;
        languages.emplace_back(text);
    }
    return languages;
}

void check_spelling(WebKitWebContext* context) {
    const std::vector<std::string> languages = spelling_languages();
    std::vector<const char*> names;
    names.reserve(languages.size() + 1);
    for (const std::string& language : languages) names.push_back(language.c_str());
    // WebKit takes the languages as an array ending in a null pointer.
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

class GtkBackend final : public Backend {
public:
    GtkBackend(BackendSettings settings, GtkApplication* app)
        : settings_(std::move(settings)),
          app_(app),
          notifications_(G_APPLICATION(app)) {
        // All state files live in the same per-application data directory as the session's
        // storage.
        const auto data = data_directory(settings_.application_id);
        pages_.window_state_file = data / "window-state.json";
        zoom_file_ = data / "zoom.json";
        permissions_file_ = data / permissions_file_name;
        // The zoom levels and answers are loaded only when read_state_file yields a value.
        // Otherwise the defaults stay.
        if (auto zoom = json::read_state_file(zoom_file_, zoom_file_version)) pages_.zoom = SiteZoom::from_json(*zoom);
        if (auto answers = json::read_state_file(permissions_file_, permissions_file_version)) {
            pages_.permissions.answers = SitePermissions::from_json(*answers);
        }
        // A change of zoom in any window relabels the Actual Size item.
        pages_.zoom_changed = [this](double level) { show_zoom_in_menu(level); };
        pages_.application_name = settings_.application_name;
        pages_.application_version = settings_.version;
        pages_.close_kept = [this] {
            // std::exchange clears the stored callback before it runs, so it runs at most once for
            // each quit(kept).
            if (auto kept = std::exchange(close_kept_, nullptr)) kept();
        };
        // Answers are written as soon as they change, while the zoom is written only when run()
        // ends.
        pages_.permissions.save = [this] {
            json::write_state_file(permissions_file_, permissions_file_version, pages_.permissions.answers.to_json());
        };
        // Later launches hand over their link and token through this action.
        GObjectPtr<GSimpleAction> hand_over(g_simple_action_new(hand_over_action, G_VARIANT_TYPE("(ss)")));
        g_signal_connect(hand_over.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* launch, gpointer self) {
                             const char* link = nullptr;
                             const char* token = nullptr;
                             // "&s" borrows strings that live inside the variant only during this
                             // call. handed_over copies them into std::string.
                             g_variant_get(launch, "(&s&s)", &link, &token);
                             static_cast<GtkBackend*>(self)->handed_over(link, token);
                         }),
                         this);
        // The application's action map keeps its own reference, so the local one can go at the end
        // of the constructor.
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(hand_over.get()));
        WebKitWebContext* context = webkit_web_context_get_default();
        // Pages that look before they ask find the answers the user gave.
        g_signal_connect(context, "initialize-notification-permissions",
                         G_CALLBACK(+[](WebKitWebContext* web_context, gpointer self) {
                             static_cast<GtkBackend*>(self)->tell_notification_answers(web_context);
                         }),
                         this);
    }

    RunOutcome run(std::function<void()> ready, const Launch& launch) override {
        GApplication* application = G_APPLICATION(app_.get());
        if (!register_application()) {
            // Without a session bus, or with a bus that refuses the name, the
            // program runs on its own as if it were the only instance.
            g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
        }
        // Registration has to come first, because only it tells whether another instance owns the
        // name.
        if (g_application_get_is_remote(application)) {
            hand_over(launch);
            return RunOutcome::handed_to_running_instance;
        }
        // Only the instance that shows the window starts a network process and
        // reads the dictionaries: a later launch hands over without that wait.
        session_ = persistent_session(settings_.application_id);
        // The parent is looked up each time a dialog opens, so it follows whichever window is
        // focused then.
        downloads_ = std::make_unique<DownloadSaver>(session_.get(), application, [this] { return dialog_parent(); });
        pages_.downloads_bar = downloads_->bar();
        check_spelling(webkit_web_context_get_default());
        // Notifications go over the session bus; without one, pages are refused them.
        pages_.permissions.notifications_possible = g_application_get_dbus_connection(application) != nullptr;
        // Passwords a site asks for through the browser are kept only in the
        // desktop's keyring; without one, keeping them is not offered.
        const bool keyring = has_keyring(g_application_get_dbus_connection(application));
        // Credential storage follows the keyring check, so sites are offered keeping passwords
        // only where a keyring exists.
        webkit_network_session_set_persistent_credential_storage_enabled(session_.get(), keyring);
        log::debug("{}", keyring ? "passwords that sites ask for may be kept in the keyring"
                                 : "no keyring: passwords that sites ask for are not kept");
        // ready is not called here but at the first activate, once the loop runs.
        ready_ = std::move(ready);
        // A session that ends (logout, shutdown) or a terminal's interrupt:
        // what the user set is kept, and the program ends at once, asking no page.
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            // GLib delivers the signal as a main-loop source, outside the signal handler itself,
            // so GTK calls are allowed there. G_SOURCE_CONTINUE keeps the handler for a second
            // signal.
            g_unix_signal_add(
                signal_number,
                +[](gpointer self) -> gboolean {
                    static_cast<GtkBackend*>(self)->end_now();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        g_signal_connect(application, "activate",
                         G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkBackend*>(self)->activate(); }),
                         this);
        // No arguments: the program reads its own command line, and GApplication
        // would refuse the ones it does not know.
        g_application_run(application, 0, nullptr);
        // Destroying the saver while GTK still runs cancels unfinished downloads. The zoom file
        // written next also covers an end through end_now.
        downloads_.reset();  // unfinished downloads leave no partial files
        json::write_state_file(zoom_file_, zoom_file_version, pages_.zoom.to_json());
        return RunOutcome::ended;
    }

    void on_link(std::function<void(std::string_view)> handler) override {
        on_link_ = std::move(handler);
        // Links that came before a handler existed are replayed in order. The buffer is emptied
        // first, so a link that arrives during the replay goes straight to the handler.
        for (const std::string& link : std::exchange(links_before_ready_, {})) on_link_(link);
    }

    void enable_menu_item(std::string_view id, bool enabled) override {
        auto it = own_actions_.find(id);
        // An id with no own action is ignored, including standard items and ids never passed to
        // set_menu.
        if (it != own_actions_.end()) g_simple_action_set_enabled(it->second, enabled);
    }

    void repeat(std::chrono::milliseconds period, std::function<void()> tick) override {
        // The heap copy of tick lives as long as the timeout source and is freed by the destroy
        // notify. G_SOURCE_CONTINUE repeats it each period, for example every 1500 ms for 1500
        // milliseconds.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            new std::function<void()>(std::move(tick)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void quit(std::function<void()> kept) override {
        // kept runs through pages_.close_kept, which calls and clears it.
        close_kept_ = std::move(kept);
        quit();
    }

    // On the first item that fails, its error is returned before the menubar is set. Items end up
    // in sections split at separators, and each submenu joins the bar under its title.
    std::expected<void, std::string> set_menu(const Menu& menu,
                                              std::function<void(const MenuEvent&)> on_event) override {
        on_menu_event_ = std::move(on_event);
        std::vector<Shortcut> added;
        GObjectPtr<GMenu> bar(g_menu_new());
        for (const Submenu& submenu : menu.submenus) {
            GObjectPtr<GMenu> items(g_menu_new());
            GObjectPtr<GMenu> section(g_menu_new());
            // Only non-empty sections are kept. For example, A, separator, separator, B gives the
            // sections [A] and [B], with nothing for the gap between the two separators.
            auto close_section = [&] {
                if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
                    g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
                }
                section.reset(g_menu_new());
            };
            for (const MenuItem& item : submenu.items) {
                std::expected<void, std::string> ok;
                if (std::holds_alternative<Separator>(item)) {
                    close_section();
                } else if (const auto* own = std::get_if<OwnMenuItem>(&item)) {
                    ok = add_own_item(section.get(), *own, added);
                } else {
                    ok = add_standard_item(section.get(), std::get<StandardMenuItem>(item), added);
                }
                if (!ok) return ok;
            }
            close_section();
            g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(items.get()));
        }
        gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
        // Windows that exist get the new shortcuts now. shortcuts_ keeps them for windows created
        // later.
        for (auto& [label, window] : windows_) window->add_shortcuts(added);
        shortcuts_.insert(shortcuts_.end(), added.begin(), added.end());
        return {};
    }

    std::expected<void, std::string> create_window(WindowSpec spec) override {
        // Labels are unique, and a second window with the same label is refused.
        if (windows_.contains(spec.label)) {
            return std::unexpected(fmt::format("a window labelled `{}` already exists", spec.label));
        }
        // The label is copied before spec is moved into the window, for the close callback to find
        // its entry.
        const std::string label = spec.label;
        auto window = std::make_unique<WebViewWindow>(app_.get(), session_.get(), std::move(spec), settings_.icon,
                                                      shortcuts_, pages_, [this, label] {
                                                          // When a window closes, its view leaves the
                                                          // notification watch and its entry leaves windows_.
                                                          if (auto it = windows_.find(label); it != windows_.end()) {
                                                              notifications_.forget(it->second->view());
                                                          }
                                                          windows_.erase(label);
                                                      });
        GtkWindow* gtk_window = window->gtk_window();
        // Activating one of the view's notifications brings its window to the front.
        notifications_.watch(window->view(), [gtk_window] { gtk_window_present(gtk_window); });
        windows_.emplace(label, std::move(window));
        return {};
    }

    Window* window(std::string_view label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    void open_externally(std::string_view address) override {
        // The launch context carries the display and the startup notification,
        // so the application that opens comes to the front.
        GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
        // The address is copied to the heap for the callback, which takes it back into a
        // unique_ptr and frees it whether the launch worked or not.
        g_app_info_launch_default_for_uri_async(
            std::string(address).c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> handed(static_cast<std::string*>(data));
                GError* raw = nullptr;
                if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                    GErrorPtr error(raw);
                    log::error("cannot hand {} to its default application: {}", *handed, error.get()->message);
                }
            },
            new std::string(address));
    }

    std::expected<void, std::string> run_on_main_thread(std::function<void()> job) override {
        // A null context means the default main context. G_SOURCE_REMOVE makes the job run once,
        // and the destroy notify frees the copy.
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

    void spawn(std::function<void()> task, const char* name) override {
        // The thread is named and then detached, so nothing joins it and task runs on its own.
        std::thread thread(std::move(task));
        platform::name_thread(thread, name);
        thread.detach();
    }

private:
    bool register_application() {
        GError* raw = nullptr;
        // A failure returns false with a warning, and run() then drops uniqueness for this
        // process.
        if (g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) return true;
        GErrorPtr error(raw);
        log::warn("running without a unique instance: {}", error.get()->message);
        return false;
    }

    // The first activation is the program's start; later ones come from the
    // desktop, which asks for the window.
    void activate() {
        // ready is cleared before it runs, so any later activate only presents the windows.
        if (auto ready = std::exchange(ready_, nullptr)) {
            ready();
            return;
        }
        present({});
    }

    // The windows to the front: with the launch's token, the desktop lets
    // them come forward; without one, it may only mark them as asking for attention.
    void present(const std::string& token) {
        for (auto& [label, window] : windows_) {
            // The same token goes to each window before it is presented.
            if (!token.empty()) gtk_window_set_startup_id(window->gtk_window(), token.c_str());
            gtk_window_present(window->gtk_window());
        }
    }

    // A later launch's link and token, handed to this running instance.
    void handed_over(const std::string& link, const std::string& token) {
        log::debug("a later launch asked for the window{}{}", token.empty() ? "" : ", with its activation token",
                   link.empty() ? "" : " and a link");
        present(token);
        // A launch without a link only raises the windows.
        if (link.empty()) return;
        if (on_link_) {
            on_link_(link);
        } else {
            links_before_ready_.push_back(link);
        }
    }

    // This launch, for the instance that runs already; sent before this process ends.
    void hand_over(const Launch& launch) {
        GApplication* application = G_APPLICATION(app_.get());
        // The action runs on the primary instance. Flushing the bus makes sure the message leaves
        // before this process returns and ends.
        g_action_group_activate_action(G_ACTION_GROUP(application), hand_over_action,
                                       g_variant_new("(ss)", launch.link.value_or("").c_str(),
                                                     launch.activation_token.value_or("").c_str()));
        if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
    }

    std::expected<void, std::string> add_shortcut(const std::string& action, std::string_view shortcut, GMenuItem* item,
                                                  std::vector<Shortcut>& added) {
        // An empty shortcut is no error: the item simply has none.
        if (shortcut.empty()) return {};
        auto accelerator = to_gtk_accelerator(shortcut);
        if (!accelerator) return std::unexpected(fmt::format("invalid shortcut `{}`", shortcut));
        // Shown in the menu; the window's shortcut controller runs it.
        g_menu_item_set_attribute(item, "accel", "s", accelerator->c_str());
        added.push_back({*accelerator, action});
        return {};
    }

    std::expected<void, std::string> add_item(GMenu* section, const std::string& label, const std::string& name,
                                              std::string_view shortcut, std::vector<Shortcut>& added,
                                              const char* hidden_when = nullptr) {
        // The "app." prefix is needed because every action goes into the application's action map.
        const std::string detailed = "app." + name;
        GObjectPtr<GMenuItem> item(g_menu_item_new(label.c_str(), detailed.c_str()));
        // With "action-disabled", GTK hides the item while its action is disabled.
        if (hidden_when != nullptr) g_menu_item_set_attribute(item.get(), "hidden-when", "s", hidden_when);
        auto ok = add_shortcut(detailed, shortcut, item.get(), added);
        // The item is appended only when its shortcut is valid. Otherwise the error goes back
        // without it.
        if (ok) g_menu_append_item(section, item.get());
        return ok;
    }

    std::expected<void, std::string> add_own_item(GMenu* section, const OwnMenuItem& item,
                                                  std::vector<Shortcut>& added) {
        // The counter runs across all set_menu calls, so action names stay unique: item-0, item-1
        // and so on.
        const std::string name = fmt::format("item-{}", own_items_++);
        GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
        g_simple_action_set_enabled(action.get(), item.enabled);
        // The caller's id rides on the action and is freed with it. The activate handler reads it
        // back and passes it in the MenuEvent.
        g_object_set_data_full(G_OBJECT(action.get()), "tamsel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             auto* backend = static_cast<GtkBackend*>(self);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "tamsel-id"));
                             if (backend->on_menu_event_) backend->on_menu_event_(MenuEvent{id});
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
        own_actions_[item.id] = action.get();  // the application's action map holds it
        auto ok = add_item(section, item.label, name, item.accelerator, added,
                           item.hidden_until_enabled ? "action-disabled" : nullptr);
        // Extra accelerators trigger the same action but are not shown in the menu. The loop stops
        // at the first invalid one.
        for (const std::string& other : item.other_accelerators_on_linux) {
            if (!ok) break;
            auto accelerator = to_gtk_accelerator(other);
            if (!accelerator) return std::unexpected(fmt::format("invalid shortcut `{}`", other));
            added.push_back({*accelerator, "app." + name});
        }
        return ok;
    }

    std::expected<void, std::string> add_standard_item(GMenu* section, const StandardMenuItem& item,
                                                       std::vector<Shortcut>& added) {
        const StandardItemInfo& info = standard_item(item.kind);
        // Hiding other applications and showing them again has no meaning on
        // Linux desktops; the items stay in the menu model for macOS.
        if (info.effect == StandardEffect::hide_others || info.effect == StandardEffect::show_all) return {};
        const std::string name(info.action);
        GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
        // The item kind is kept on the action as an integer for perform() to look up on
        // activation.
        g_object_set_data(G_OBJECT(action.get()), "tamsel-item", GINT_TO_POINTER(static_cast<int>(item.kind)));
        g_signal_connect(
            action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                auto kind = static_cast<StandardItem>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "tamsel-item")));
                static_cast<GtkBackend*>(self)->perform(standard_item(kind));
            }),
            this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
        // A label given in the menu wins over the standard one.
        const std::string label =
            item.label ? *item.label : standard_label(item.kind, settings_.application_name, KeyPlatform::linux);
        if (info.effect == StandardEffect::actual_size) {
            // It shows the zoom on show, when that is not 100%.
            zoom_item_ = {GObjectPtr<GMenu>(G_MENU(g_object_ref(section))),
                          g_menu_model_get_n_items(G_MENU_MODEL(section)), label};
        }
        return add_item(section, label, name, standard_accelerator(item.kind, KeyPlatform::linux), added);
    }

    // Menu items cannot be changed in place, so the item is copied, relabelled and put back at the
    // same index. If zoom_percent gives 125, the label reads "Actual Size (now 125%)".
    void show_zoom_in_menu(double level) {
        if (!zoom_item_.section) return;
        const int percent = zoom_percent(level);
        const std::string label =
            percent == 100 ? zoom_item_.label : fmt::format("{} (now {}%)", zoom_item_.label, percent);
        GMenuModel* model = G_MENU_MODEL(zoom_item_.section.get());
        GObjectPtr<GMenuItem> item(g_menu_item_new_from_model(model, zoom_item_.index));
        g_menu_item_set_label(item.get(), label.c_str());
        g_menu_remove(zoom_item_.section.get(), zoom_item_.index);
        g_menu_insert_item(zoom_item_.section.get(), zoom_item_.index, item.get());
    }

    // The window the user works in: the focused one of ours, else any.
    WebViewWindow* focused_window() const {
        // The active window may be none of ours, such as the about dialog. The first window by
        // label then stands in.
        GtkWindow* active = gtk_application_get_active_window(app_.get());
        for (const auto& [label, window] : windows_) {
            if (window->gtk_window() == active) return window.get();
        }
        return windows_.empty() ? nullptr : windows_.begin()->second.get();
    }

    GtkWindow* dialog_parent() const {
        const WebViewWindow* window = focused_window();
        return window != nullptr ? window->gtk_window() : nullptr;
    }

    void perform(const StandardItemInfo& info) {
        // Quit and About work with no window at all. Every other effect needs the focused one.
        if (info.effect == StandardEffect::quit) return quit();
        if (info.effect == StandardEffect::show_about) return show_about();
        WebViewWindow* window = focused_window();
        if (window == nullptr) return;
        GtkWindow* gtk_window = window->gtk_window();
        switch (info.effect) {
            case StandardEffect::edit:
                webkit_web_view_execute_editing_command(window->view(), std::string(info.editing_command).c_str());
                break;
            // Linux has no hiding of a whole application; minimising its window comes closest.
            case StandardEffect::hide:
            case StandardEffect::minimize: gtk_window_minimize(gtk_window); break;
            case StandardEffect::toggle_maximized:
                if (gtk_window_is_maximized(gtk_window))
                    gtk_window_unmaximize(gtk_window);
                else
                    gtk_window_maximize(gtk_window);
                break;
            case StandardEffect::toggle_fullscreen:
                if (gtk_window_is_fullscreen(gtk_window))
                    gtk_window_unfullscreen(gtk_window);
                else
                    gtk_window_fullscreen(gtk_window);
                break;
            // request_close asks the page first, so the page can keep the window open.
            case StandardEffect::close_window: window->request_close(); break;
            case StandardEffect::zoom_in: window->zoom_to(zoom_in(window->zoom_level())); break;
            case StandardEffect::zoom_out: window->zoom_to(zoom_out(window->zoom_level())); break;
            case StandardEffect::actual_size: window->zoom_to(1.0); break;
            default: break;
        }
    }

    void end_now() {
        // Each window's state is saved first, because the loop ends without asking any page. The
        // zoom file is written when run() returns.
        for (auto& [label, window] : windows_) window->save_state();
        g_application_quit(G_APPLICATION(app_.get()));
    }

    // Every window closes with its page's consent; the loop ends after the last.
    void quit() {
        // Labels are copied first, and each is looked up again, because a window's close callback
        // erases from windows_ during the loop.
        std::vector<std::string> labels;
        labels.reserve(windows_.size());
        for (const auto& [label, window] : windows_) labels.push_back(label);
        for (const std::string& label : labels) {
            if (auto it = windows_.find(label); it != windows_.end()) it->second->request_close();
        }
    }

    void show_about() {
        // Only one about dialog exists at a time, and a second request brings the open one
        // forward.
        if (about_ != nullptr) {
            gtk_window_present(about_);
            return;
        }
        auto* dialog = GTK_WINDOW(gtk_about_dialog_new());
        auto* about = GTK_ABOUT_DIALOG(dialog);
        gtk_about_dialog_set_program_name(about, settings_.application_name.c_str());
        gtk_about_dialog_set_version(about, settings_.version.c_str());
        gtk_about_dialog_set_comments(about, settings_.description.c_str());
        gtk_about_dialog_set_logo(about, GDK_PAINTABLE(icon_texture(settings_.icon).get()));
        // dialog_parent may be null when no window is open, and the dialog then stands alone.
        gtk_window_set_transient_for(dialog, dialog_parent());
        gtk_window_set_modal(dialog, TRUE);
        gtk_window_set_destroy_with_parent(dialog, TRUE);

        // The dialog has the focus while it is open: Quit still quits, and
        // Close Window closes the window in front, the dialog.
        auto* controller = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
        auto shortcut = [&](StandardItem item, GtkShortcutFunc action) {
            auto accelerator = to_gtk_accelerator(standard_accelerator(item, KeyPlatform::linux));
            gtk_shortcut_controller_add_shortcut(
                controller, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accelerator->c_str()),
                                             gtk_callback_action_new(action, this, nullptr)));
        };
        shortcut(
            StandardItem::quit, +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->quit();
                return TRUE;
            });
        shortcut(
            StandardItem::close_window, +[](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
                // The widget is the dialog the controller sits on, so Close Window closes the
                // dialog and not the page behind it.
                gtk_window_close(GTK_WINDOW(widget));
                return TRUE;
            });
        gtk_widget_add_controller(GTK_WIDGET(dialog), GTK_EVENT_CONTROLLER(controller));

        about_ = dialog;
        // The weak pointer sets about_ back to null when the dialog is destroyed, so the next
        // About builds a new one.
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about_));
        gtk_window_present(dialog);
    }

    void tell_notification_answers(WebKitWebContext* context) {
        GList* allowed = nullptr;
        GList* refused = nullptr;
        // Sites whose address gives no origin are skipped. Allowed answers count as refused while
        // notifications cannot be shown, so pages see the same answer the prompt would give.
        for (const auto& [site, answer] : pages_.permissions.answers.sites(Permission::notifications)) {
            WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(site.c_str());
            if (origin == nullptr) continue;
            if (answer == Answer::allow && pages_.permissions.notifications_possible) {
                allowed = g_list_prepend(allowed, origin);
            } else {
                refused = g_list_prepend(refused, origin);
            }
        }
        webkit_web_context_initialize_notification_permissions(context, allowed, refused);
        // The lists and the origins in them are released here once WebKit has been told.
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
        g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    }

    BackendSettings settings_;
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitNetworkSession> session_;
    std::unique_ptr<DownloadSaver> downloads_;
    DesktopNotifications notifications_;
    PageSettings pages_;
    std::filesystem::path zoom_file_;
    std::filesystem::path permissions_file_;
    std::function<void()> ready_;
    std::function<void(const MenuEvent&)> on_menu_event_;
    std::vector<Shortcut> shortcuts_;
    std::size_t own_items_ = 0;
    // std::less<> lets find take the string_view ids without building a string.
    std::map<std::string, GSimpleAction*, std::less<>> own_actions_;  // held by the application
    std::function<void(std::string_view)> on_link_;
    std::vector<std::string> links_before_ready_;
    std::function<void()> close_kept_;
    struct ZoomItem {
        GObjectPtr<GMenu> section;
        int index = 0;
        std::string label;
    } zoom_item_;
    // A std::map keeps the windows in label order, which focused_window falls back on.
    std::map<std::string, std::unique_ptr<WebViewWindow>, std::less<>> windows_;
    GtkWindow* about_ = nullptr;  // cleared by GLib when the dialog goes
};

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> create_backend(BackendSettings settings) {
    // The program's name names its windows' class (X11) and application id
    // (Wayland), which the desktop matches with its launcher.
    g_set_prgname(settings.application_id.c_str());
    // The human-readable name, as against the program name set above.
    g_set_application_name(settings.application_name.c_str());
    // GTK can fail here, for example with no display to open.
    if (!gtk_init_check()) return std::unexpected(std::string("failed to initialise GTK (no display?)"));
    GdkDisplay* display = gdk_display_get_default();
    // On X11 the window class also carries the id, so the desktop can match windows to their
    // launcher there.
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_program_class(display, settings.application_id.c_str());
    gtk_window_set_default_icon_name(settings.application_id.c_str());
    // An id GApplication rejects is replaced by none, and the application then has no unique name
    // to register.
    const char* id =
        g_application_id_is_valid(settings.application_id.c_str()) ? settings.application_id.c_str() : nullptr;
    GtkApplication* app = gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
    if (app == nullptr) return std::unexpected(std::string("failed to create the application"));
    return std::make_unique<GtkBackend>(std::move(settings), app);
}

}  // namespace tamsel::shell::gtk
