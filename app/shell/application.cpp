#include "application.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/format.hpp"
#include "common/log_to_stream.hpp"
#include "embedded_assets.hpp"
#include "embedded_icons.hpp"
#include "gtk_app_handle.hpp"
#include "lib/app_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "main_window.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/secret_service_store.hpp"
#include "platform/host/app_paths.hpp"
#include "scheduler/run_loop.hpp"
#include "startup_failure.hpp"
#ifdef HB_TEST_HOOKS
#include "test_control.hpp"
#endif

namespace halcyonbay::app {
namespace {

// Everything the primary instance owns, from its set-up to the end of its main loop.
struct Running {
  explicit Running(lib::Started started)
      : started(std::move(started)),
        dispatcher(lib::CommandContext{this->started.state, &handle, &runtime}) {}

  lib::Started started;
  GtkAppHandle handle;
  platform::async::Runtime runtime;
  lib::CommandDispatcher dispatcher;
  std::unique_ptr<MainWindow> window;
};

struct Application {
  std::unique_ptr<Running> running;
  std::optional<std::string> failure;  // why start-up stopped, shown instead of the window
  bool failure_shown = false;
  int status = 0;
};

// Start-up stops here: the sentence goes to standard error, for the session's journal, and into
// the dialog that activation shows in place of the window.
void stop_starting(Application& app, std::string sentence) {
  std::fprintf(stderr, "Halcyonbay could not start: %s\n", sentence.c_str());
  app.failure = std::move(sentence);
}

void set_default_icon() {
  GList* icons = nullptr;
  for (const lib::EmbeddedAsset& icon : embedded_icons()) {
    auto png = lib::brotli_decompress(icon.brotli, icon.size);
    if (!png) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(png->data(), png->size()), static_cast<gssize>(png->size()), g_free);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr))
      icons = g_list_append(icons, pixbuf);
    g_object_unref(stream);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The set-up, in its order: data folder and its lock, receive folder, state, ledger clean-up,
// background work. A failure is shown in a dialog, and the process ends with it.
void on_startup(GApplication*, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  g_set_application_name(std::string(lib::config::PRODUCT_NAME).c_str());
  set_default_icon();
  auto data_dir = platform::host::app_data_dir();
  if (!data_dir) return stop_starting(app, data_dir.take_error().message);
  auto started = lib::start(*data_dir, platform::host::downloads_dir(),
                            std::make_shared<platform::credentials::SecretServiceStore>());
  if (!started) return stop_starting(app, started.take_error().message);
  app.running = std::make_unique<Running>(std::move(*started));
  // The run loop also starts the cancellation-receipt loop; both live as long as the runtime.
  scheduler::start(app.running->runtime, app.running->handle, app.running->started.state);
}

void on_activate(GApplication* application, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  if (app.failure) {
    show_startup_failure(GTK_APPLICATION(application), *app.failure);
#ifdef HB_TEST_HOOKS
    if (!app.failure_shown) start_test_control(application, nullptr);
#endif
    app.failure_shown = true;
    return;
  }
  Running& running = *app.running;
  if (!running.window) {
    auto downloads = platform::host::downloads_dir();
    const char* home = g_get_home_dir();
    MainWindowOptions options;
    options.webview_data = running.started.data_dir / "webview";
    options.downloads =
        downloads ? *downloads : std::filesystem::path(home != nullptr ? home : "/") / "Downloads";
#ifdef HB_TEST_HOOKS
    options.write_console_to_stdout = true;
#endif
    running.window = std::make_unique<MainWindow>(GTK_APPLICATION(application), running.dispatcher,
                                                  running.handle,
                                                  lib::AssetTable(embedded_page_assets()), options);
#ifdef HB_TEST_HOOKS
    start_test_control(application, running.window->view());
#endif
  }
  running.window->present();
}

// Quitting stops the runtime's tasks before anything they use goes away.
void on_shutdown(GApplication*, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  if (!app.running) return;
  app.running->handle.close();
  app.running->runtime.shutdown();
  app.running->window.reset();
}

GtkApplication* make_application(Application& app, GApplicationFlags flags) {
  const std::string id(platform::host::kApplicationId);
  GtkApplication* application = gtk_application_new(id.c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &app);
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), &app);
  return application;
}

}  // namespace

int run(int argc, char** argv) {
  // Diagnostics go to standard error, where the session's journal keeps them: warnings and
  // errors, or everything with HALCYONBAY_LOG=info.
  auto level = log::level_named(std::getenv("HALCYONBAY_LOG"), log::Level::warning);
  auto diagnostics = log::to_stream(stderr, level.value_or(log::Level::warning));
  if (!level) log::warn("shell", "HALCYONBAY_LOG is not one of error, warning, info; ignored");
  Application app;
  GtkApplication* application = make_application(app, G_APPLICATION_DEFAULT_FLAGS);
  // Registering finds a running instance through the session bus. Without a bus every start is
  // its own instance, and the data folder's lock alone keeps a second one out.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(application);
    application = make_application(app, G_APPLICATION_NON_UNIQUE);
  }
  app.status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  app.running.reset();
  return app.failure ? 1 : app.status;
}

}  // namespace halcyonbay::app
