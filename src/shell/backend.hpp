// @brief What a window-system backend (GTK here, AppKit later) provides to the application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace tamsel::shell {

// How the event loop ended: the program's own run is over, or another
// instance of the program was already running and was brought to the front.
enum class RunOutcome { ended, handed_to_running_instance };

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the event loop on the calling (main) thread; `ready` is called once
    // when the loop is ready, before any window exists. Returns when the
    // application quits or its last window has closed.
    virtual RunOutcome run(std::function<void()> ready) = 0;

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
    virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace tamsel::shell
