/*
 * Drives WebKit's find controller from a search entry in a page bar. Each edit starts a fresh
 * search and a separate count of matches. The controller's counted-matches and failed-to-find-text
 * signals write count_found_ and position_, and show_count turns them into the label. next and
 * previous step the controller and move position_ the same way, modulo the count. Two key
 * controllers sit on the entry: one turns Shift+Enter into previous, and the other, in the capture
 * phase, clears the old term when the first character is typed after open().
 */
#include "shell/gtk/find_bar.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "log/log.hpp"
#include "shell/gtk/page_bar.hpp"

namespace tamsel::shell::gtk {
namespace {

// Wrap-around is why next and previous wrap position_ from the last match to the first and back.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Beyond this many, the bar says "more than".
constexpr guint counted_matches = 1000;

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : view_(view),
      controller_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      bar_(page_bar("Find in the page")),
      entry_(gtk_search_entry_new()),
      count_(gtk_label_new(nullptr)) {
    // The bar's row reads, in order: entry, previous, next, count, a spacer, close.
    GtkWidget* box = bar_;
    gtk_widget_set_size_request(entry_, 280, -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Find", -1);
    gtk_widget_add_css_class(count_, "dim-label");
    gtk_box_append(GTK_BOX(box), entry_);
    gtk_box_append(GTK_BOX(box), bar_icon_button("go-up-symbolic", "Previous match (Shift+Enter)",
                                             G_CALLBACK(+[](FindBar* self) { self->previous(); }), this));
    gtk_box_append(GTK_BOX(box), bar_icon_button("go-down-symbolic", "Next match (Enter)",
                                             G_CALLBACK(+[](FindBar* self) { self->next(); }), this));
    gtk_box_append(GTK_BOX(box), count_);
    // The spacer takes all spare width, which pushes the close button to the far end of the bar.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(box), spacer);
    gtk_box_append(GTK_BOX(box), bar_icon_button("window-close-symbolic", "Close (Escape)",
                                             G_CALLBACK(+[](FindBar* self) { self->close(); }), this));

    // search-changed comes after each edit of the text, so the search follows typing and a cleared
    // field ends it.
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_changed), this);
    // These are the search entry's own signals: activate is Enter, previous-match and next-match
    // are its Ctrl+Shift+G and Ctrl+G, and stop-search is Escape.
    g_signal_connect_swapped(entry_, "activate", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
    g_signal_connect_swapped(entry_, "previous-match", G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
    g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
    g_signal_connect_swapped(entry_, "stop-search", G_CALLBACK(+[](FindBar* self) { self->close(); }), this);
    // Shift+Enter goes back, as Enter goes on.
    auto* keys = gtk_event_controller_key_new();
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, FindBar* self) -> gboolean {
            const bool enter = key == GDK_KEY_Return || key == GDK_KEY_KP_Enter;
            // Anything but Shift+Enter returns FALSE, so plain Enter still reaches the entry and
            // becomes activate.
            if (!enter || (state & GDK_SHIFT_MASK) == 0) return FALSE;
            self->previous();
            return TRUE;
        }),
        this);
    gtk_widget_add_controller(entry_, keys);
    auto* typing = gtk_event_controller_key_new();
    // Capture phase runs before the entry handles the key, so the field is emptied before the
    // typed character goes in. Returning FALSE then lets the entry insert it.
    gtk_event_controller_set_propagation_phase(typing, GTK_PHASE_CAPTURE);
    g_signal_connect(
        typing, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, FindBar* self) -> gboolean {
            // A modifier alone (Shift before a capital) decides nothing yet.
            const bool modifier = (key >= GDK_KEY_Shift_L && key <= GDK_KEY_Hyper_R) ||
                                  (key >= GDK_KEY_ISO_Lock && key <= GDK_KEY_ISO_Level5_Lock);
            // std::exchange uses the flag up at the first key that is not a modifier alone. An
            // arrow or Ctrl+G ends the replacing without clearing, so the term can still be edited
            // or searched again.
            if (modifier || !std::exchange(self->replace_on_typing_, false)) return FALSE;
            // A character is a key with a printable code point (0x20 or above) and no Control, Alt
            // or Super. For example, "a" clears the old term, while Ctrl+A does not.
            const bool character = gdk_keyval_to_unicode(key) >= 0x20 &&
                                   (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) == 0;
            if (character) gtk_editable_set_text(GTK_EDITABLE(self->entry_), "");
            return FALSE;
        }),
        this);
    gtk_widget_add_controller(entry_, typing);
    g_signal_connect(controller_.get(), "counted-matches", G_CALLBACK(on_counted), this);
    g_signal_connect(controller_.get(), "failed-to-find-text", G_CALLBACK(on_failed), this);
}

// The controller is held by this object but also belongs to the view, so it can outlive the bar.
// Its handlers carry `this` and must go before the bar does.
FindBar::~FindBar() { g_signal_handlers_disconnect_by_data(controller_.get(), this); }

bool FindBar::is_open() const { return gtk_widget_get_visible(bar_); }

void FindBar::open() {
    gtk_widget_set_visible(bar_, TRUE);
    gtk_widget_grab_focus(entry_);
    // What was looked for last is looked for again, selected, and the first
    // character typed replaces it. GTK's text field does not keep the
    // selection for that on every other opening, so the bar does it.
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    // Replacing is armed only when there is a term to replace.
    replace_on_typing_ = gtk_editable_get_text(GTK_EDITABLE(entry_))[0] != '\0';
    // Searching again restores the highlights and the count that close() dropped.
    on_changed(GTK_SEARCH_ENTRY(entry_), this);
}

void FindBar::close() {
    if (!is_open()) return;
    // search_finish removes the highlighted matches from the page.
    webkit_find_controller_search_finish(controller_.get());
    gtk_widget_set_visible(bar_, FALSE);
    // Focus goes back to the view so keys reach the page once more.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::next() {
    if (!is_open() || gtk_editable_get_text(GTK_EDITABLE(entry_))[0] == '\0') return;
    webkit_find_controller_search_next(controller_.get());
    // Before the count arrives, count_found_ is 0 and position_ stays as it is. With 7 matches,
    // position 3 becomes 4, and position 7 becomes 7 % 7 + 1 = 1.
    if (count_found_ > 0) position_ = position_ % count_found_ + 1;
    show_count();
}

void FindBar::previous() {
    if (!is_open() || gtk_editable_get_text(GTK_EDITABLE(entry_))[0] == '\0') return;
    webkit_find_controller_search_previous(controller_.get());
    // Adding count_found_ before subtracting keeps the unsigned value from going below zero. With
    // 7 matches, position 1 becomes (1 + 7 - 2) % 7 + 1 = 7, and position 3 becomes 2.
    if (count_found_ > 0) position_ = (position_ + count_found_ - 2) % count_found_ + 1;
    show_count();
}

void FindBar::on_changed(GtkSearchEntry* entry, FindBar* self) {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
    // The old count is dropped first, so a new term never shows the previous term's numbers.
    self->count_found_ = 0;
    self->position_ = 0;
    if (text[0] == '\0') {
        webkit_find_controller_search_finish(self->controller_.get());
        gtk_label_set_text(GTK_LABEL(self->count_), "");
        return;
    }
    // The search shows the first match; the count follows.
    self->position_ = 1;
    // search highlights the matches and shows the first. count_matches reports later through
    // counted-matches, and both stop at counted_matches.
    webkit_find_controller_search(self->controller_.get(), text, find_options, counted_matches);
    webkit_find_controller_count_matches(self->controller_.get(), text, find_options, counted_matches);
}

void FindBar::on_counted(WebKitFindController*, guint count, FindBar* self) {
    self->count_found_ = count;
    // No matches means no match on show, so the label reads "No matches".
    if (count == 0) self->position_ = 0;
    self->show_count();
}

void FindBar::on_failed(WebKitFindController*, FindBar* self) {
    self->count_found_ = 0;
    self->position_ = 0;
    self->show_count();
}

void FindBar::show_count() {
    std::string text;
    if (count_found_ == 0) {
        text = "No matches";
    } else if (count_found_ > counted_matches) {
        text = fmt::format("{} of more than {}", position_, counted_matches);
    } else {
        text = fmt::format("{} of {}", position_, count_found_);
    }
    gtk_label_set_text(GTK_LABEL(count_), text.c_str());
    log::debug("find: {} of `{}`", text, gtk_editable_get_text(GTK_EDITABLE(entry_)));
}

}  // namespace tamsel::shell::gtk
