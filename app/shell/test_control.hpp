#pragma once

// Test builds only: a line protocol on a descriptor the test hands over (HB_TEST_CONTROL_FD) that
// drives the real window. Each request is one JSON object per line, each answer one line carrying
// the request's "id" if it had one, so that an answer that comes late is not taken for the next:
//   {"op":"call","body":"..."}   runs an async JavaScript function body in the page (awaited);
//                                answers {"ok":true,"value":<JSON>} or {"ok":false,"error":"..."}
//   {"op":"uri"}                 the page's current address
//   {"op":"load","uri":"..."}    asks the view to load an address (as a dropped file would)
//   {"op":"snapshot","path":"..."}  writes a PNG of the visible page
//   {"op":"resize","width":W,"height":H}  gives the window that inner size (the page sees it a
//                                moment later)
//   {"op":"dialogs"}             the file choosers on screen: [{"title","action","multiple",
//                                "name","modal","transient","selected"}], action "open",
//                                "folder" or "save", "selected" the paths it would answer now
//   {"op":"choose-in-dialog","title":"...","paths":[...]}
//                                selects the paths in the chooser with that title (for a save
//                                dialog: its folder and name); the chooser applies it a moment
//                                later
//   {"op":"respond-dialog","title":"...","response":"accept"|"cancel"}
//                                answers that chooser as its user would
//   {"op":"messages"}            the message dialogs on screen: [{"title","text","secondary"}]
//   {"op":"respond-message","title":"..."}
//                                closes the message dialog with that title as its user would
//   {"op":"quit"}                quits the application
// After a failed start-up there is no page: only the ops about dialogs and "quit" answer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace halcyonbay::app {

// Starts serving the descriptor named by HB_TEST_CONTROL_FD, if set; `view` is null when start-up
// failed and no window was made.
void start_test_control(GApplication* application, WebKitWebView* view);

}  // namespace halcyonbay::app
