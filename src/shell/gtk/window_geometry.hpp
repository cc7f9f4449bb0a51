// @brief Where windows may go: the monitors' work areas, and a window's frame on the screen where the display server
// tells it (X11).
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "shell/window_state.hpp"

namespace tamsel::shell::gtk {

// Each monitor's work area, without panels and docks, in logical pixels; the
// primary monitor first. Where the display server does not say what they
// take (Wayland), the monitor less what a usual desktop's take.
std::vector<Rectangle> work_areas(GdkDisplay* display);

// Whether the display server tells the work areas (X11), rather than the
// program estimating them.
bool work_areas_known(GdkDisplay* display);

// The window's frame (title bar and borders included) on the screen, in
// logical pixels. X11 only: Wayland does not tell clients where they are.
std::optional<Rectangle> window_frame(GtkWindow* window);

// Asks the window manager to put the frame's corner at `frame`'s. X11 only.
void move_window(GtkWindow* window, const Rectangle& frame);

}  // namespace tamsel::shell::gtk
