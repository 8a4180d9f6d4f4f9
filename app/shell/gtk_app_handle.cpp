/*
 * Parks the answer callback of each dialog or location request until GTK or the file manager
 * reports back. Choosers are keyed by their dialog, locations by a running number; whichever comes
 * first, the outcome or close(), takes the callback out of its map and calls it. The maps and
 * window pointers have no lock and rely on on_main_thread() instead, while the closing flag is
 * atomic because other threads read it. attach() must come before events can reach a page, and
 * close() before the runtime shuts down, so that waiting tasks get their answers.
 */
#include "gtk_app_handle.hpp"

#include "common/version.hpp"
#include "json/writer.hpp"
#include "main_thread.hpp"
#include "platform/desktop/file_manager.hpp"

namespace halcyonbay::app {
namespace {

constexpr std::string_view kClosing = "Halcyonbay closed before the file manager answered";

GtkFileChooserAction action_of(lib::DialogKind kind) {
  switch (kind) {
    case lib::DialogKind::open_files:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
    case lib::DialogKind::open_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case lib::DialogKind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  // Reached only by a value outside the kinds above; with no default label, the compiler can point
  // out a kind added later.
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// As addresses, so a choice the desktop can only name by URL reaches the body as one.
std::vector<std::string> chosen_uris(GtkFileChooser* chooser) {
  std::vector<std::string> chosen;
  GSList* uris = gtk_file_chooser_get_uris(chooser);
  for (GSList* item = uris; item != nullptr; item = item->next)
    chosen.emplace_back(static_cast<const char*>(item->data));
  // The list and its strings belong to the caller, and both can go now that the strings are
  // copied.
  g_slist_free_full(uris, g_free);
  return chosen;
}

void release_later(GtkNativeDialog* dialog) {
  // Not while the dialog is still emitting its response.
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_object_unref(data);
        // Removes the idle source after one run; a second run would drop a reference that is no
        // longer ours.
        return G_SOURCE_REMOVE;
      },
      dialog);
}

}  // namespace

void GtkAppHandle::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  // GLib sets each pointer to null when its object is destroyed, which is what emit() tests for.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkAppHandle::close() {
  // Set before the maps are emptied, so work already queued for the main thread answers at once
  // instead of adding an entry.
  closing_.store(true);
  // Moved out first, so an answer that calls back into this handle cannot change the map being
  // walked.
  auto open = std::move(open_dialogs_);
  open_dialogs_.clear();
  for (auto& [dialog, answer] : open) {
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    answer({});
  }
  auto showing = std::move(showing_);
  showing_.clear();
  for (auto& [id, answer] : showing)
    answer(fail(std::string(kClosing)));
}

Status GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  // The payload travels as a string the bridge parses: no JSON text is ever run as script.
  std::string script = "window.__HALCYONBAY_EVENT__ && window.__HALCYONBAY_EVENT__(";
  json::append_string(script, event);
  script += ",";
  // Encoded a second time: the payload {"a":1} goes out as "{\"a\":1}", and the bridge's
  // JSON.parse undoes it.
  json::append_string(script, payload_json);
  script += ");";
  on_main_thread([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  // Success means queued, not delivered: the view may be gone when the script's turn comes.
  return {};
}

void GtkAppHandle::show_dialog(lib::DialogRequest request, lib::DialogAnswer answer) {
  if (closing_.load()) return answer({});
  on_main_thread([this, request = std::move(request), answer = std::move(answer)]() mutable {
    open_dialog(std::move(request), std::move(answer));
  });
}

void GtkAppHandle::open_dialog(lib::DialogRequest request, lib::DialogAnswer answer) {
  // Checked again, since close() may have run while this call was queued.
  if (closing_.load()) return answer({});
  const GtkFileChooserAction action = action_of(request.kind);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), window_, action,
      action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == lib::DialogKind::open_files);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // The caller never replaces a file; the chooser warns before it is even asked to.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  // Stored before the dialog is shown, because on_response() answers only dialogs it finds here.
  open_dialogs_.emplace(GTK_NATIVE_DIALOG(dialog), std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(&GtkAppHandle::on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkAppHandle::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto& handle = *static_cast<GtkAppHandle*>(self);
  auto found = handle.open_dialogs_.find(dialog);
  if (found == handle.open_dialogs_.end()) return;
  lib::DialogAnswer answer = std::move(found->second);
  handle.open_dialogs_.erase(found);
  std::vector<std::string> chosen;
  // Any other response leaves the list empty, the same answer close() gives for a cancelled
  // dialog.
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_uris(GTK_FILE_CHOOSER(dialog));
  release_later(dialog);
  answer(std::move(chosen));
}

void GtkAppHandle::reveal(const std::filesystem::path& path, lib::RevealKind kind,
                          lib::RevealAnswer answer) {
  if (closing_.load()) return answer(fail(std::string(kClosing)));
  // The file manager's answer arrives on the main loop; from elsewhere, ask from there.
  if (g_main_context_is_owner(g_main_context_default()))
    return show_location(path, kind, std::move(answer));
  on_main_thread([this, path, kind, answer = std::move(answer)]() mutable {
    show_location(path, kind, std::move(answer));
  });
}

void GtkAppHandle::show_location(const std::filesystem::path& path, lib::RevealKind kind,
                                 lib::RevealAnswer answer) {
  if (closing_.load()) return answer(fail(std::string(kClosing)));
  const auto how = kind == lib::RevealKind::folder ? platform::desktop::ShowAs::folder
                                                   : platform::desktop::ShowAs::item;
  const std::uint64_t id = ++next_showing_;
  // Stored before asking, so an outcome that arrives during the call finds its answer.
  showing_.emplace(id, std::move(answer));
  Status asked = platform::desktop::show_in_file_manager(
      path, how, [this, id](Status outcome) { finish_showing(id, std::move(outcome)); });
  // A request that fails at once takes the same path; if the callback fires as well, the second
  // outcome finds no entry.
  if (!asked) finish_showing(id, std::move(asked));
}

// Answered once: a late outcome after close() finds nothing left to answer.
void GtkAppHandle::finish_showing(std::uint64_t id, Status outcome) {
  auto found = showing_.find(id);
  if (found == showing_.end()) return;
  lib::RevealAnswer answer = std::move(found->second);
  showing_.erase(found);
  answer(std::move(outcome));
}

std::string GtkAppHandle::version() const {
  return std::string(halcyonbay::version());
}

}  // namespace halcyonbay::app
