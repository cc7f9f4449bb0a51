/*
 * Builds the pieces of the bars shown above the page: a hidden horizontal toolbar box, buttons
 * named by a text label or by an icon, and a label that fills the spare room. Each piece is
 * returned without a parent, so the caller appends the buttons and text into the box and makes it
 * visible. Every button's clicked signal is connected swapped, so the callback gets `data` as its
 * only argument.
 */
#include "shell/gtk/page_bar.hpp"

#include <string>

namespace tamsel::shell::gtk {

GtkWidget* page_bar(const char* name) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(bar, "toolbar");
    gtk_widget_set_margin_start(bar, 6);
    gtk_widget_set_margin_end(bar, 6);
    gtk_widget_set_margin_top(bar, 4);
    gtk_widget_set_margin_bottom(bar, 4);
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    gtk_widget_set_visible(bar, FALSE);
    return bar;
}

GtkWidget* bar_button(const char* label, GCallback clicked, gpointer data) {
    GtkWidget* button = gtk_button_new_with_mnemonic(label);
    // GTK 4.8 names such a button by its mnemonic text and its label's together ("_Allow Allow"): a
    // screen reader is given the label once, without the underscore.
    std::string name;
    // An underscore with a character after it is skipped, so "_Allow" becomes "Allow"; a trailing
    // underscore is kept, and "__" yields one underscore.
    for (const char* c = label; *c != '\0'; ++c) {
        if (*c == '_' && c[1] != '\0') ++c;
        name += *c;
    }
    // Dropping the labelled-by relation leaves the label property set below as the button's only
    // accessible name.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    g_signal_connect_swapped(button, "clicked", clicked, data);
    return button;
}

GtkWidget* bar_icon_button(const char* icon, const char* name, GCallback clicked, gpointer data) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, name);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    // Clicking the icon leaves keyboard focus on whatever held it.
    gtk_widget_set_focus_on_click(button, FALSE);
    g_signal_connect_swapped(button, "clicked", clicked, data);
    return button;
}

GtkWidget* bar_text() {
    GtkWidget* text = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(text, TRUE);
    return text;
}

}  // namespace tamsel::shell::gtk
