// @brief The main window's size and state: fitted to the screen at first, and as the user left it afterwards.
#pragma once

#include <optional>
#include <span>

#include "json/json_reader.hpp"
#include "shell/window.hpp"

namespace tamsel::shell {

struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

// What the window was at its last close, in logical pixels: the page's size
// (below the menu bar), and the window's position where the display server
// tells it.
struct WindowState {
    Size size;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<Rectangle> frame;  // the whole window, on the screen

    static std::optional<WindowState> from_json(const json::Json& data);
    json::Json to_json() const;
};

// The first size and the minimum for a page that asks for `wanted` and at
// least `minimum`, where `room` is what a monitor's work area leaves the page
// (the menu bar and the title bar taken off). What fits stays; otherwise it
// shrinks, keeping its aspect where it can, and the minimum gives way only
// where the room is smaller still.
struct FirstSize {
    Size size;
    Size minimum;
};
FirstSize fit_first_size(Size wanted, Size minimum, Size room);

// What a usual desktop's panels and dock take from a monitor (a top bar and a
// dock at a side, or a panel at the bottom), where the display server does
// not say.
inline constexpr Size panel_allowance{72, 72};
Rectangle less_panels(const Rectangle& monitor);

// Whether a first window that wants `wanted` for its page opens maximised:
// where the work area is only estimated and the page does not fit it, the
// desktop itself, which knows its panels, fits the window to the screen.
bool opens_maximized(Size wanted, Size room, bool work_area_known);

// A saved state as it may be restored on these work areas: nothing when its
// size is larger than every one of them; its frame only when it lies inside one.
std::optional<WindowState> restorable(WindowState state, std::span<const Rectangle> work_areas);

}  // namespace tamsel::shell
