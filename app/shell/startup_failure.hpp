#pragma once

// The window a failed start-up shows. A user who starts the application from the desktop sees no
// standard error, so the sentence that stopped it (which names the file or folder it met and what
// to do) is shown in a dialog of its own; the application ends when the dialog is closed.

#include <gtk/gtk.h>

#include <string>

namespace halcyonbay::app {

inline constexpr const char* STARTUP_FAILURE_TITLE = "Halcyonbay could not start";

// Shows the dialog, or presents it again when it is already on screen; it belongs to
// `application`, which ends once it is closed.
void show_startup_failure(GtkApplication* application, const std::string& sentence);

}  // namespace halcyonbay::app
