#pragma once

// Showing a location in the desktop's file manager through its session-bus interface
// (org.freedesktop.FileManager1): an item is selected in its folder (ShowItems), a folder is opened
// (ShowFolders). Nothing is ever opened in an application or run, whatever the item is: where no
// file manager answers, only a folder is handed to the desktop's default folder handler (for an
// item, the folder that holds it).

#include <filesystem>
#include <functional>

#include "common/result.hpp"

namespace halcyonbay::platform::desktop {

enum class ShowAs { item, folder };

// Hears how showing ended.
using Shown = std::function<void(Status)>;

// Sends the request and returns without waiting for the file manager. Fails at once only when
// nothing could be asked at all (no session bus, and no folder handler could be started); then
// `shown` is not called. Otherwise `shown`, if given, hears the final outcome once, on the main
// context that is the calling thread's default (GLib's global one for the window's thread).
Status show_in_file_manager(const std::filesystem::path& path, ShowAs how, Shown shown = {});

}  // namespace halcyonbay::platform::desktop
