#include "test_control.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace halcyonbay::app {
namespace {

struct Control {
  GApplication* application;
  WebKitWebView* view;
  int fd;
  std::string pending;
};

void answer(Control& control, const std::string& line) {
  std::string out = line + "\n";
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(control.fd, out.data() + written, out.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string failure(const std::string& message) {
  std::string out = R"({"ok":false,"error":)";
  json::append_string(out, message);
  return out + "}";
}

std::string success(const std::string& value_json) {
  return R"({"ok":true,"value":)" + value_json + "}";
}

std::string text_of(const json::Value& request, std::string_view key) {
  const json::Value* value = request.find(key);
  return value != nullptr && value->as_string() != nullptr ? *value->as_string() : "";
}

// The file chooser a native dialog shows where no desktop portal stands in: a visible
// GtkFileChooserDialog among the toplevel windows.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

std::vector<std::string> chosen_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next)
    names.emplace_back(static_cast<const char*>(item->data));
  g_slist_free_full(files, g_free);
  std::sort(names.begin(), names.end());
  return names;
}

// One answer to an open chooser, carried out step by step on the main loop: the chooser loads
// folders in the background, so the accept button is pressed only once it shows the choice, and
// the answer goes back only once the chooser has closed.
struct ChooserAnswer {
  Control* control;
  GtkWidget* dialog;
  std::vector<std::string> paths;  // sorted
  std::string title;
  bool pressed = false;
  int ticks = 0;
};

constexpr int kChooserTicks = 200;  // of 50 ms

gboolean advance_chooser(gpointer data) {
  auto* answer = static_cast<ChooserAnswer*>(data);
  auto finish = [answer](const std::string& line) {
    halcyonbay::app::answer(*answer->control, line);
    g_object_unref(answer->dialog);
    delete answer;
    return G_SOURCE_REMOVE;
  };
  if (answer->pressed && !gtk_widget_get_visible(answer->dialog)) {
    std::string value = R"({"title":)";
    json::append_string(value, answer->title);
    return finish(success(value + "}"));
  }
  if (++answer->ticks > kChooserTicks)
    return finish(failure(answer->pressed ? "the chooser stayed open after its button was pressed"
                                          : "the chooser never showed the choice"));
  if (!answer->pressed && chosen_names(GTK_FILE_CHOOSER(answer->dialog)) == answer->paths) {
    GtkWidget* accept =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(answer->dialog), GTK_RESPONSE_ACCEPT);
    if (accept == nullptr) return finish(failure("the chooser has no accept button"));
    gtk_button_clicked(GTK_BUTTON(accept));
    answer->pressed = true;
  }
  return G_SOURCE_CONTINUE;
}

void answer_chooser(Control& control, const json::Value& request) {
  GtkWidget* dialog = open_chooser();
  if (dialog == nullptr) return answer(control, failure("no file chooser is open"));
  std::vector<std::string> paths;
  if (const json::Value* choose = request.find("choose"); choose && choose->as_array()) {
    for (const json::Value& item : *choose->as_array())
      if (item.as_string() != nullptr) paths.push_back(*item.as_string());
  }
  auto* pending = new ChooserAnswer{&control, GTK_WIDGET(g_object_ref(dialog)), paths,
                                    gtk_window_get_title(GTK_WINDOW(dialog)) != nullptr
                                        ? gtk_window_get_title(GTK_WINDOW(dialog))
                                        : ""};
  std::sort(pending->paths.begin(), pending->paths.end());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (paths.empty()) {
    GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    if (cancel != nullptr)
      gtk_button_clicked(GTK_BUTTON(cancel));
    else
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    pending->pressed = true;
  } else {
    const std::filesystem::path first(paths.front());
    switch (gtk_file_chooser_get_action(chooser)) {
      case GTK_FILE_CHOOSER_ACTION_SAVE:
        gtk_file_chooser_set_current_folder(chooser, first.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, first.filename().c_str());
        break;
      case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
        // A folder chooser with nothing selected answers the folder it shows.
        gtk_file_chooser_set_current_folder(chooser, first.c_str());
        break;
      default:
        gtk_file_chooser_set_current_folder(chooser, first.parent_path().c_str());
        for (const std::string& path : paths)
          gtk_file_chooser_select_filename(chooser, path.c_str());
        break;
    }
  }
  g_timeout_add(50, &advance_chooser, pending);
}

void handle(Control& control, const std::string& line) {
  auto request = json::Value::parse(line);
  if (!request) return answer(control, failure(request.error().message));
  const std::string op = text_of(*request, "op");
  if (op == "call") {
    const std::string body = text_of(*request, "body");
    webkit_web_view_call_async_javascript_function(
        control.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          auto& control = *static_cast<Control*>(data);
          if (value == nullptr) {
            answer(control, failure(error != nullptr ? error->message : "failed"));
            g_clear_error(&error);
            return;
          }
          gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          answer(control, success(json != nullptr ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        &control);
  } else if (op == "uri") {
    const char* uri = webkit_web_view_get_uri(control.view);
    std::string text;
    json::append_string(text, uri != nullptr ? uri : "");
    answer(control, success(text));
  } else if (op == "load") {
    webkit_web_view_load_uri(control.view, text_of(*request, "uri").c_str());
    answer(control, success("null"));
  } else if (op == "snapshot") {
    auto* path = new std::string(text_of(*request, "path"));
    webkit_web_view_get_snapshot(
        control.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> path(static_cast<std::string*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          auto& control = *static_cast<Control*>(g_object_get_data(source, "hb-test-control"));
          if (surface == nullptr) {
            answer(control, failure(error != nullptr ? error->message : "no snapshot"));
            g_clear_error(&error);
            return;
          }
          const bool written =
              cairo_surface_write_to_png(surface, path->c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
          answer(control, written ? success("null") : failure("could not write the snapshot"));
        },
        path);
  } else if (op == "chooser") {
    answer_chooser(control, *request);
  } else if (op == "quit") {
    answer(control, success("null"));
    g_application_quit(control.application);
  } else {
    answer(control, failure("unknown op " + op));
  }
}

gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
  auto& control = *static_cast<Control*>(data);
  char buffer[4096];
  const ssize_t n = (condition & G_IO_IN) ? ::read(control.fd, buffer, sizeof buffer) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;  // the test went away
  control.pending.append(buffer, static_cast<std::size_t>(n));
  for (auto newline = control.pending.find('\n'); newline != std::string::npos;
       newline = control.pending.find('\n')) {
    const std::string line = control.pending.substr(0, newline);
    control.pending.erase(0, newline + 1);
    handle(control, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(GApplication* application, WebKitWebView* view) {
  const char* fd_text = std::getenv("HB_TEST_CONTROL_FD");
  if (fd_text == nullptr) return;
  const int fd = std::atoi(fd_text);
  if (fd <= 2) return;
  auto* control = new Control{application, view, fd, {}};  // lives as long as the process
  g_object_set_data(G_OBJECT(view), "hb-test-control", control);
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable,
                 control);
  g_io_channel_unref(channel);
}

}  // namespace halcyonbay::app
