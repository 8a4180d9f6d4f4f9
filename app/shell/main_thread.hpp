#pragma once

// Runs work on the thread that runs the window: answers and events come from the runtime's
// threads, and GTK and WebKit may only be touched from the main loop.

#include <functional>

namespace halcyonbay::app {

void on_main_thread(std::function<void()> work);

// Runs `work` on the main thread and waits for it; must not be called from the main thread.
void on_main_thread_and_wait(std::function<void()> work);

}  // namespace halcyonbay::app
