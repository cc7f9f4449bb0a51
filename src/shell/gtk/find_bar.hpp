// @brief The find bar: a search field above the page, with the count of matches and next and previous.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/gtk/gobject.hpp"

namespace tamsel::shell::gtk {

// WebKit's find controller behind a bar that takes room above the page while
// it is open, so it never covers the page's own content. It says which match
// is on show of how many ("3 of 7"). Enter and Ctrl+G find the next match,
// Shift+Enter and Ctrl+Shift+G the one before, Escape closes it and hands
// the keys back to the page. Opened again, it shows the last term selected.
class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;
    ~FindBar();

    GtkWidget* widget() const { return bar_; }
    void open();
    void close();
    bool is_open() const;
    void next();
    void previous();

private:
    static void on_changed(GtkSearchEntry* entry, FindBar* self);
    static void on_counted(WebKitFindController*, guint count, FindBar* self);
    static void on_failed(WebKitFindController*, FindBar* self);
    // "3 of 7": the match on show, and how many there are.
    void show_count();

    WebKitWebView* view_;
    // The view's own; held, since the view may go first when the window closes.
    GObjectPtr<WebKitFindController> controller_;
    GtkWidget* bar_;                    // owned by the window once placed
    GtkWidget* entry_;
    GtkWidget* count_;
    bool replace_on_typing_ = false;  // the last term is on show, selected
    guint count_found_ = 0;
    guint position_ = 0;  // from 1, the match on show; wraps around as the search does
};

}  // namespace tamsel::shell::gtk
