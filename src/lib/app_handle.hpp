#pragma once

// What a command body may ask of the running application besides the shared state: events to the
// page, the native file dialogs, showing a location in the file manager, and the version. The
// desktop shell implements it over its window; MemoryAppHandle (memory_app_handle.hpp) stands in
// for it in tests. Bodies await a dialog through lib::ask (dialogs.hpp) and a shown location
// through lib::reveal (reveal.hpp).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"

namespace halcyonbay::lib {

enum class DialogKind {
  open_files,   // one or more existing files
  open_folder,  // one existing folder
  save_file,    // one place to save a new file
};

struct DialogRequest {
  DialogKind kind = DialogKind::open_files;
  std::string title;
  std::string proposed_name;  // save dialogs only
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// What the user chose: local paths or the URLs the desktop handed back, in the dialog's order;
// empty when the dialog was cancelled.
using DialogAnswer = std::function<void(std::vector<std::string> chosen)>;

// How a location is shown: a folder is opened, anything else is selected in its folder.
enum class RevealKind { item, folder };

// How showing a location ended: done once the file manager took it (or the desktop's folder
// handler was started), else the sentence that says why not.
using RevealAnswer = std::function<void(Status)>;

class AppHandle : public EventSink {
 public:
  // Opens a dialog and returns at once; `answer` is called exactly once, from any thread, when
  // the user closes it (or with nothing when the application closes first). Callable from any
  // thread; nothing waits while the dialog is open.
  virtual void show_dialog(DialogRequest request, DialogAnswer answer) = 0;

  // Shows `path` in the desktop's file manager without ever opening or running what it holds.
  // Returns at once; `answer` is called exactly once, from any thread, with how showing ended.
  // Bodies await it through lib::reveal (reveal.hpp).
  virtual void reveal(const std::filesystem::path& path, RevealKind kind, RevealAnswer answer) = 0;

  // The application's version as the page shows it.
  virtual std::string version() const = 0;
};

}  // namespace halcyonbay::lib
