/*
 * Moves the work to the heap so it can pass through GLib's C callback, runs it once on the default
 * main context, then deletes it.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace halcyonbay::app {

void on_main_thread(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace halcyonbay::app
