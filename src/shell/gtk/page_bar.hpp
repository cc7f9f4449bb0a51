// @brief A bar above the page, as the find, permission and download bars are: it takes room while it is shown and
// never covers the page.
#pragma once

#include <gtk/gtk.h>

namespace tamsel::shell::gtk {

// A horizontal bar with the toolbar's look and margins, hidden until shown.
// `name` is what a screen reader calls it.
GtkWidget* page_bar(const char* name);

// A button of a bar: with a label (mnemonics allowed, "_Allow"), or with an
// icon and the tooltip that screen readers read as its name. `clicked` is
// called with `data`.
GtkWidget* bar_button(const char* label, GCallback clicked, gpointer data);
GtkWidget* bar_icon_button(const char* icon, const char* name, GCallback clicked, gpointer data);

// A label that takes the bar's spare room, ellipsized at its end.
GtkWidget* bar_text();

}  // namespace tamsel::shell::gtk
