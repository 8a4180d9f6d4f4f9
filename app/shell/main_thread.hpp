#pragma once

// Runs work on the thread that runs the window: answers and events come from the runtime's
// threads, and GTK and WebKit may only be touched from the main loop.

#include <functional>

namespace halcyonbay::app {

// Queues `work` for the main loop; on the main thread itself it runs at once.
void on_main_thread(std::function<void()> work);

}  // namespace halcyonbay::app
