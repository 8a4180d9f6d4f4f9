/*
 * Serves line-based JSON requests on an inherited descriptor, so that a test process can drive the
 * real window and its GTK dialogs. A GLib watch calls on_readable, which gathers bytes in
 * Control::pending and passes complete lines to handle; handle picks the operation and sends one
 * line back through answer. Operations on dialogs, the address and the window size are answered
 * before handle returns, while scripts and snapshots are answered from later WebKit callbacks, so
 * answers may come out of order. The watch and those callbacks share one Control.
 */
#include "test_control.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace halcyonbay::app {
namespace {

// Allocated once in start_test_control and not freed, so that the raw pointers held by the watch
// and by waiting WebKit callbacks stay valid however late they run.
struct Control {
  GApplication* application;
  WebKitWebView* view;
  int fd;
  // Bytes received after the last newline, kept until the rest of their line arrives.
  std::string pending;
};

// Every answer carries the id of its request, when it had one: a test that gave up waiting for an
// answer then cannot take the late one for the answer to its next request.
void answer(Control& control, std::optional<std::uint64_t> id, const std::string& line) {
  std::string out = line + "\n";
  // Position 1 is just behind the opening brace, so `line` must be an object with at least one
  // member: with id 7, {"ok":true,"value":null} becomes {"id":7,"ok":true,"value":null}.
  if (id) out.insert(1, R"("id":)" + std::to_string(*id) + ",");
  std::size_t written = 0;
  // A write may take only part of the line: if 60 of 100 bytes go out, the next turn sends the
  // other 40 from offset 60. An error drops the rest of the answer.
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

// The argument is inserted as it stands, so it has to be finished JSON without a line break; plain
// text goes through json::append_string first.
std::string success(const std::string& value_json) {
  return R"({"ok":true,"value":)" + value_json + "}";
}

// The file choosers on screen, as toplevel windows of this process.
std::vector<GtkWidget*> open_choosers() {
  std::vector<GtkWidget*> found;
  // Only the list itself is ours to free. The widgets are borrowed, so the pointers returned must
  // be used before their dialogs can be destroyed.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget))
      found.push_back(widget);
  }
  g_list_free(toplevels);
  return found;
}

std::string describe_choosers() {
  std::string out = "[";
  for (GtkWidget* widget : open_choosers()) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    // More than the opening bracket means an object is already there, so the first one gets no
    // comma.
    if (out.size() > 1) out += ",";
    out += R"({"title":)";
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    json::append_string(out, title != nullptr ? title : "");
    out += R"(,"action":)";
    json::append_string(out, action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                             : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                               : "open");
    out += R"(,"multiple":)";
    out += gtk_file_chooser_get_select_multiple(chooser) ? "true" : "false";
    out += R"(,"name":)";
    // A name can be typed only when saving; for the other actions the field is still present, as
    // null.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      json::append_string(out, name != nullptr ? name : "");
      g_free(name);
    } else {
      out += "null";
    }
    out += R"(,"modal":)";
    out += gtk_window_get_modal(GTK_WINDOW(widget)) ? "true" : "false";
    out += R"(,"transient":)";
    out += gtk_window_get_transient_for(GTK_WINDOW(widget)) != nullptr ? "true" : "false";
    out += R"(,"selected":[)";
    // Both the list and its strings are handed over, hence the full free. With nothing selected
    // the list is null and the array stays empty.
    GSList* selected = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = selected; item != nullptr; item = item->next) {
      if (item != selected) out += ",";
      json::append_string(out, static_cast<const char*>(item->data));
    }
    g_slist_free_full(selected, g_free);
    out += "]}";
  }
  return out + "]";
}

// The message dialogs on screen (a failed start-up shows one).
std::vector<GtkWidget*> open_messages() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found.push_back(widget);
  }
  g_list_free(toplevels);
  return found;
}

std::string describe_messages() {
  std::string out = "[";
  for (GtkWidget* widget : open_messages()) {
    if (out.size() > 1) out += ",";
    // g_object_get hands out a copy of a string property, which is freed once its text is in the
    // std::string; a null value becomes empty text.
    auto text_property = [widget](const char* name) {
      gchar* value = nullptr;
      g_object_get(widget, name, &value, nullptr);
      std::string text = value != nullptr ? value : "";
      g_free(value);
      return text;
    };
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    out += R"({"title":)";
    json::append_string(out, title != nullptr ? title : "");
    out += R"(,"text":)";
    json::append_string(out, text_property("text"));
    out += R"(,"secondary":)";
    json::append_string(out, text_property("secondary-text"));
    out += "}";
  }
  return out + "]";
}

// Matches the whole title exactly; among choosers with the same title, the first in GTK's list is
// taken. Null means no usable title or no match, and both callers report these alike.
GtkWidget* chooser_titled(const json::Value& request) {
  const json::Value* title = request.find("title");
  if (title == nullptr || title->as_string() == nullptr) return nullptr;
  for (GtkWidget* widget : open_choosers()) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(widget));
    if (shown != nullptr && *title->as_string() == shown) return widget;
  }
  return nullptr;
}

// The chooser loads folders in the background, so a selection shows in "dialogs" a little later.
std::string choose_in_chooser(const json::Value& request) {
  GtkWidget* target = chooser_titled(request);
  if (target == nullptr) return failure("no file chooser with that title");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(target);
  const json::Value* paths = request.find("paths");
  if (paths == nullptr || paths->as_array() == nullptr) return failure("no paths");
  for (const json::Value& path : *paths->as_array()) {
    if (path.as_string() == nullptr) continue;
    const std::filesystem::path chosen(*path.as_string());
    // A file to be saved may not exist yet, so it is not selected but described: /tmp/a/report.pdf
    // becomes folder /tmp/a and name report.pdf. With several paths the last one stands.
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_folder(chooser, chosen.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, chosen.filename().c_str());
    } else {
      gtk_file_chooser_select_filename(chooser, chosen.c_str());
    }
  }
  return success("null");
}

std::string respond_to_chooser(const json::Value& request) {
  GtkWidget* target = chooser_titled(request);
  if (target == nullptr) return failure("no file chooser with that title");
  const json::Value* response = request.find("response");
  // Anything but the exact word "accept", a missing response included, cancels.
  const bool accept =
      response != nullptr && response->as_string() != nullptr && *response->as_string() == "accept";
  gtk_dialog_response(GTK_DIALOG(target), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return success("null");
}

// An absent key and a value that is not a string both give empty text, so callers cannot tell them
// from an empty string.
std::string text_of(const json::Value& request, std::string_view key) {
  const json::Value* value = request.find(key);
  return value != nullptr && value->as_string() != nullptr ? *value->as_string() : "";
}

std::string respond_to_message(const json::Value& request) {
  const std::string title = text_of(request, "title");
  for (GtkWidget* widget : open_messages()) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(widget));
    if (shown == nullptr || title != shown) continue;
    // The response handler may destroy the dialog, as the one in show_startup_failure does, so the
    // search ends here and the widget is not touched again.
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CLOSE);
    return success("null");
  }
  return failure("no message dialog with that title");
}

// Zero stands for a missing, unusable or too large value: 800 gives 800, but 10001 gives 0, which
// resize_window refuses. The limit also keeps the cast within the range of int.
int size_of(const json::Value& request, std::string_view key) {
  const json::Value* value = request.find(key);
  return value != nullptr && value->as_u64() != nullptr && *value->as_u64() <= 10000
             ? static_cast<int>(*value->as_u64())
             : 0;
}

// The window's new inner size; the page sees it once the view has been given it.
std::string resize_window(const Control& control, const json::Value& request) {
  const int width = size_of(request, "width");
  const int height = size_of(request, "height");
  if (width == 0 || height == 0) return failure("no width and height");
  // For a view outside any window GTK returns its topmost ancestor, or the view itself, so the
  // type has to be checked.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(control.view));
  if (!GTK_IS_WINDOW(toplevel)) return failure("the view has no window");
  gtk_window_resize(GTK_WINDOW(toplevel), width, height);
  return success("null");
}

// What an answer that arrives later than its request needs.
struct Pending {
  Control* control;
  std::optional<std::uint64_t> id;
  // Where the snapshot is written; empty for a script call.
  std::string path;
};

void handle(Control& control, const std::string& line) {
  auto request = json::Value::parse(line);
  // A line that cannot be parsed has no known id, so its answer goes out without one;
  // AppProcess::request takes such an answer for the request it is waiting on.
  if (!request) return answer(control, std::nullopt, failure(request.error().message));
  const json::Value* id_value = request->find("id");
  const std::optional<std::uint64_t> id = id_value != nullptr && id_value->as_u64() != nullptr
                                              ? std::optional(*id_value->as_u64())
                                              : std::nullopt;
  // Captures locals by reference, so it must not outlive handle. The WebKit callbacks run later
  // and get a Pending instead.
  const auto reply = [&](const std::string& answer_line) { answer(control, id, answer_line); };
  const std::string op = text_of(*request, "op");
  // An operation that uses control.view has to be named here, because the branches below do not
  // test it for null.
  const bool needs_page =
      op == "call" || op == "uri" || op == "load" || op == "snapshot" || op == "resize";
  if (needs_page && control.view == nullptr) {
    return reply(failure("there is no page: start-up failed"));
  }
  if (op == "call") {
    const std::string body = text_of(*request, "body");
    webkit_web_view_call_async_javascript_function(
        control.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership first, so that the Pending is freed on both ways out.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            answer(*pending->control, pending->id,
                   failure(error != nullptr ? error->message : "failed"));
            g_clear_error(&error);
            return;
          }
          // undefined has no JSON form and is answered as null. Indent 0 keeps the text on one
          // line, which the protocol needs.
          gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          answer(*pending->control, pending->id, success(json != nullptr ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        new Pending{&control, id, {}});
  } else if (op == "uri") {
    const char* uri = webkit_web_view_get_uri(control.view);
    std::string text;
    json::append_string(text, uri != nullptr ? uri : "");
    reply(success(text));
  } else if (op == "load") {
    // The answer says that the load was asked for, not that it has finished.
    webkit_web_view_load_uri(control.view, text_of(*request, "uri").c_str());
    reply(success("null"));
  } else if (op == "snapshot") {
    webkit_web_view_get_snapshot(
        control.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            answer(*pending->control, pending->id,
                   failure(error != nullptr ? error->message : "no snapshot"));
            g_clear_error(&error);
            return;
          }
          const bool written =
              cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
          answer(*pending->control, pending->id,
                 written ? success("null") : failure("could not write the snapshot"));
        },
        new Pending{&control, id, text_of(*request, "path")});
  } else if (op == "resize") {
    reply(resize_window(control, *request));
  } else if (op == "dialogs") {
    reply(success(describe_choosers()));
  } else if (op == "choose-in-dialog") {
    reply(choose_in_chooser(*request));
  } else if (op == "respond-dialog") {
    reply(respond_to_chooser(*request));
  } else if (op == "messages") {
    reply(success(describe_messages()));
  } else if (op == "respond-message") {
    reply(respond_to_message(*request));
  } else if (op == "quit") {
    // Answered before quitting, so that the test hears back before the main loop ends.
    reply(success("null"));
    g_application_quit(control.application);
  } else {
    reply(failure("unknown op " + op));
  }
}

gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
  auto& control = *static_cast<Control*>(data);
  char buffer[4096];
  // Input comes before a hang-up: when both are signalled the waiting bytes are still read. A
  // hang-up or error alone counts as an empty read and removes the watch.
  const ssize_t n = (condition & G_IO_IN) ? ::read(control.fd, buffer, sizeof buffer) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;  // the test went away
  control.pending.append(buffer, static_cast<std::size_t>(n));
  // One read may hold several requests or part of one: after {"op":"uri"}, a newline and {"op" the
  // first is handled and {"op" waits for the next read.
  for (auto newline = control.pending.find('\n'); newline != std::string::npos;
       newline = control.pending.find('\n')) {
    const std::string line = control.pending.substr(0, newline);
    control.pending.erase(0, newline + 1);
    handle(control, line);
  }
  return G_SOURCE_CONTINUE;
}

// A script whose web process ends loses its answer ("Unsupported result type"): the output says
// when and why that happened.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "it exceeded its memory limit"
                        : "it was ended on request";
  std::fprintf(stderr, "test control: the page's web process ended: %s\n", why);
}

}  // namespace

void start_test_control(GApplication* application, WebKitWebView* view) {
  const char* fd_text = std::getenv("HB_TEST_CONTROL_FD");
  if (fd_text == nullptr) return;
  const int fd = std::atoi(fd_text);
  // atoi gives 0 for text that is not a number, so this turns that away along with the standard
  // streams.
  if (fd <= 2) return;
  auto* control = new Control{application, view, fd, {}};  // lives as long as the process
  if (view != nullptr)
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                     nullptr);
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable,
                 control);
  // The watch holds its own reference to the channel. Dropping this one leaves the descriptor
  // open, which answer still writes to.
  g_io_channel_unref(channel);
}

}  // namespace halcyonbay::app
