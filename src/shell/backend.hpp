// @brief What a window-system backend (GTK here, AppKit later) provides to the application.
#pragma once

#include <expected>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace tamsel::shell {

// How the event loop ended: the program's own run is over, or another
// instance of the program was already running and was handed this launch.
enum class RunOutcome { ended, handed_to_running_instance };

// What a launch hands to an instance of the program that runs already: the
// link it was started with, and the token with which the desktop lets a
// window come to the front (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID).
struct Launch {
    std::optional<std::string> link;
    std::optional<std::string> activation_token;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the event loop on the calling (main) thread; `ready` is called once
    // when the loop is ready, before any window exists. Returns when the
    // application quits or its last window has closed. When an instance runs
    // already, hands it `launch` instead and returns at once.
    virtual RunOutcome run(std::function<void()> ready, const Launch& launch) = 0;

    // Main thread. Links that later launches hand over, after the windows
    // were asked to come to the front with the launch's token.
    virtual void on_link(std::function<void(std::string_view link)> handler) = 0;
    // Enables or disables the program's own menu item `id`; an item made
    // `hidden_until_enabled` shows only while enabled.
    virtual void enable_menu_item(std::string_view id, bool enabled) = 0;
    // Closes every window as Quit does, each page asked first; the loop ends
    // after the last. `kept` runs when a page keeps its window open.
    virtual void quit(std::function<void()> kept) = 0;
    // Calls `tick` every `period` on the main thread while the loop runs.
    virtual void repeat(std::chrono::milliseconds period, std::function<void()> tick) = 0;

    // Main thread, while the loop runs.
    virtual std::expected<void, std::string> set_menu(const Menu& menu,
                                                      std::function<void(const MenuEvent&)> on_event) = 0;
    virtual std::expected<void, std::string> create_window(WindowSpec spec) = 0;
    virtual Window* window(std::string_view label) = 0;
    // Hands `address` to the desktop's default application for it and returns
    // at once; a failure goes to the diagnostics only.
    virtual void open_externally(std::string_view address) = 0;

    // Any thread: queues `job` for the main thread.
    virtual std::expected<void, std::string> run_on_main_thread(std::function<void()> job) = 0;

    // Starts `task` on a worker thread. Nothing waits for it, and the process
    // does not wait for it when it ends.
    virtual void spawn(std::function<void()> task, const char* name) = 0;
};

}  // namespace tamsel::shell
