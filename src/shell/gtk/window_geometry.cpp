/*
 * Finds where windows may go and where one sits on the screen. work_areas takes each GDK monitor's
 * work area from X11, or elsewhere subtracts the less_panels estimate from the monitor's geometry,
 * and puts the primary monitor first. window_frame and move_window reach the X11 window behind a
 * GTK window through x11_window_of. They work in device pixels there and convert to or from
 * logical pixels by the surface's scale factor. Before the window has a surface, or off X11, they
 * return nothing or do nothing.
 */
#include "shell/gtk/window_geometry.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace tamsel::shell::gtk {
namespace {

Rectangle from_gdk(const GdkRectangle& area) { return {area.x, area.y, area.width, area.height}; }

struct X11Window {
    Display* display;
    ::Window window;
    // Device pixels per logical pixel, used to convert between X11 coordinates and the logical
    // pixels callers use.
    int scale;
};

std::optional<X11Window> x11_window_of(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // The surface is null before the window is realized, and not an X11 one on Wayland; both give
    // nullopt.
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    return X11Window{gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)), gdk_x11_surface_get_xid(surface),
                     gdk_surface_get_scale_factor(surface)};
}

}  // namespace

std::vector<Rectangle> work_areas(GdkDisplay* display) {
    std::vector<Rectangle> areas;
    // Only X11 names a primary monitor; elsewhere `primary` stays null and the monitors keep GDK's
    // order.
    GdkMonitor* primary = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_primary_monitor(display) : nullptr;
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        // g_list_model_get_item returns a new reference, released at the end of the loop body.
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
        GdkRectangle area;
        Rectangle work;
        if (GDK_IS_X11_MONITOR(monitor)) {
            gdk_x11_monitor_get_workarea(monitor, &area);
            work = from_gdk(area);
        } else {
            gdk_monitor_get_geometry(monitor, &area);
            work = less_panels(from_gdk(area));
        }
        // Inserting at the front puts the primary monitor first wherever it stands in GDK's list.
        areas.insert(monitor == primary ? areas.begin() : areas.end(), work);
        g_object_unref(monitor);
    }
    return areas;
}

bool work_areas_known(GdkDisplay* display) { return GDK_IS_X11_DISPLAY(display); }

std::optional<Rectangle> window_frame(GtkWindow* window) {
    auto x11 = x11_window_of(window);
    if (!x11) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    XWindowAttributes attributes;
    // The client area's top-left corner relative to the root window, that is on the screen, in
    // device pixels.
    if (!XGetWindowAttributes(x11->display, x11->window, &attributes) ||
        !XTranslateCoordinates(x11->display, x11->window, attributes.root, 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    // The window manager's frame around the window: left, right, top, bottom.
    long extents[4] = {0, 0, 0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(x11->display, "_NET_FRAME_EXTENTS", True);
    // When the manager sets no frame extents, they stay zero and the frame is just the client
    // area.
    if (property != None &&
        XGetWindowProperty(x11->display, x11->window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
        // Format 32 property data comes back as an array of long, even where long has 64 bits.
        for (int i = 0; i < 4; ++i) extents[i] = reinterpret_cast<long*>(data)[i];
    }
    // Data may be returned even when the format or count checks failed, so it is freed whatever
    // they found.
    if (data != nullptr) XFree(data);
    const int s = x11->scale;
    // Example: a client area at x=110 with a left extent of 10 at scale 2 gives a frame x of
    // (110-10)/2 = 50. The width adds both side extents before dividing.
    return Rectangle{static_cast<int>((x - extents[0]) / s), static_cast<int>((y - extents[2]) / s),
                     static_cast<int>((attributes.width + extents[0] + extents[1]) / s),
                     static_cast<int>((attributes.height + extents[2] + extents[3]) / s)};
}

void move_window(GtkWindow* window, const Rectangle& frame) {
    auto x11 = x11_window_of(window);
    if (!x11) return;
    // With the default north-west gravity, the manager puts the frame's corner here.
    XMoveWindow(x11->display, x11->window, frame.x * x11->scale, frame.y * x11->scale);
    // Sends the request now rather than at the next flush of the event loop.
    XFlush(x11->display);
}

}  // namespace tamsel::shell::gtk
