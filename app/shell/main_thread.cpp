#include "main_thread.hpp"

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>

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

bool on_main_thread_and_wait(std::function<void()> work, const std::function<bool()>& given_up) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  on_main_thread([work = std::move(work), done] {
    work();
    done->set_value();
  });
  while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (given_up()) return false;
  }
  return true;
}

}  // namespace halcyonbay::app
