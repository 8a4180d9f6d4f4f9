#pragma once

// Runs work on the thread that runs the window: answers and events come from the runtime's
// threads, and GTK and WebKit may only be touched from the main loop.

#include <functional>

namespace halcyonbay::app {

void on_main_thread(std::function<void()> work);

// Runs `work` on the main thread and waits for it; must not be called from the main thread.
// Returns false without waiting further once `given_up` says so (the application is closing and
// its main loop may never run the work); the work then runs on its own or not at all.
bool on_main_thread_and_wait(std::function<void()> work, const std::function<bool()>& given_up);

}  // namespace halcyonbay::app
