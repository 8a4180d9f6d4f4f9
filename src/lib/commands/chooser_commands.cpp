// Choosing what to send and where a local copy goes. Each answer is also remembered, so that
// showing "the current selection" later opens what the user chose here, never a path the page
// sends. A cancelled dialog changes nothing: the page keeps showing the earlier choice, so that is
// what stays remembered. A chosen source becomes the selection only once the page's inspection of
// it succeeded, as the page shows it only then. A local destination is accepted in one place,
// whether chosen in the dialog or as the receive folder.

#include <algorithm>
#include <utility>

#include "common/format.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dialogs.hpp"
#include "platform/fs/folders.hpp"
#include "preflight/write_probe.hpp"

namespace halcyonbay::lib::commands {
namespace {

namespace fs = std::filesystem;

struct Choice {
  std::vector<std::string> texts;
  std::vector<fs::path> remembered;  // built back from the texts, so both say the same
};

// Asks, then turns the answer into the texts the page gets; nothing when cancelled.
asio::awaitable<Result<Choice>> choose(AppHandle& app, DialogKind kind, std::string_view title) {
  DialogRequest request{kind, std::string(title), {}};
  auto asking = ask(app, std::move(request));
  const std::vector<std::string> chosen = co_await std::move(asking);
  auto paths = local_paths(chosen);
  if (!paths) co_return paths.take_error();
  Choice choice;
  for (const fs::path& path : *paths) {
    choice.texts.push_back(path_text(path));
    choice.remembered.emplace_back(choice.texts.back());
  }
  co_return choice;
}

asio::awaitable<Result<std::vector<std::string>>> choose_sources(CommandContext context,
                                                                 DialogKind kind,
                                                                 std::string_view title) {
  auto choosing = choose(*context.app, kind, title);
  Result<Choice> choice = co_await std::move(choosing);
  if (!choice) co_return choice.take_error();
  if (choice->texts.empty()) co_return std::vector<std::string>{};
  HB_CO_TRY(pick_sources(context, std::move(choice->remembered)));
  co_return std::move(choice->texts);
}

// Remembers `folder` as the local destination.
Status remember_destination(const CommandContext& context, fs::path folder) {
  return context.state->approved_local_destination.with_write(
      [&](std::optional<fs::path>& destination) { destination = std::move(folder); });
}

// Makes `folder` (shown as `text`) the local destination once it takes new files. Every way of
// choosing one comes here: the page calls the folder writable once it is chosen, so it is tried
// now by writing there, and a read-only mount or a failing disk is refused here, not when a copy
// into it fails. A folder not made yet is made, as the copy would. A refused folder leaves the
// earlier choice, as the page keeps it.
asio::awaitable<Result<std::string>> accept_local_destination(CommandContext context,
                                                              fs::path folder, std::string text) {
  auto probe = [folder] {
    if (auto made = platform::fs::create_folders(folder); !made) {
      return Status(fail(format("Could not create the destination folder {}: {}", path_text(folder),
                                made.error().message)));
    }
    return preflight::probe_writable(folder, preflight::FolderRole::destination);
  };
  Status writable = co_await context.runtime->run_blocking(std::move(probe));
  if (!writable) co_return fail(format("{}. Choose another folder.", writable.error().message));
  HB_CO_TRY(remember_destination(context, std::move(folder)));
  co_return std::move(text);
}

}  // namespace

Status pick_sources(const CommandContext& context, std::vector<fs::path> sources) {
  return context.state->picked_sources.with_write(
      [&](std::vector<fs::path>& picked) { picked = std::move(sources); });
}

Status adopt_inspected_sources(const CommandContext& context,
                               const std::vector<std::string>& paths) {
  auto adopted = context.state->picked_sources.with_write(
      [&](std::vector<fs::path>& picked) -> std::optional<std::vector<fs::path>> {
        const bool same = std::equal(
            picked.begin(), picked.end(), paths.begin(), paths.end(),
            [](const fs::path& p, const std::string& text) { return path_text(p) == text; });
        if (picked.empty() || !same) return std::nullopt;
        return std::exchange(picked, {});
      });
  if (!adopted) return adopted.take_error();
  if (!*adopted) return {};
  return context.state->approved_sources.with_write(
      [&](std::vector<fs::path>& sources) { sources = std::move(**adopted); });
}

asio::awaitable<Result<std::vector<std::string>>> pick_source_files(CommandContext context) {
  auto choosing = choose_sources(context, DialogKind::open_files, "Choose files to send");
  co_return co_await std::move(choosing);
}

asio::awaitable<Result<std::vector<std::string>>> pick_source_folder(CommandContext context) {
  auto choosing = choose_sources(context, DialogKind::open_folder, "Choose a folder tree to send");
  co_return co_await std::move(choosing);
}

asio::awaitable<Result<std::optional<std::string>>> pick_local_destination(CommandContext context) {
  auto choosing = choose(*context.app, DialogKind::open_folder, "Choose a local destination");
  Result<Choice> choice = co_await std::move(choosing);
  if (!choice) co_return choice.take_error();
  if (choice->texts.empty()) co_return std::optional<std::string>{};
  auto accepting = accept_local_destination(context, std::move(choice->remembered.front()),
                                            std::move(choice->texts.front()));
  Result<std::string> accepted = co_await std::move(accepting);
  if (!accepted) co_return accepted.take_error();
  co_return std::optional(std::move(*accepted));
}

asio::awaitable<Result<std::string>> select_receive_folder_destination(CommandContext context) {
  auto folder = context.state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.receive_folder; });
  if (!folder) co_return folder.take_error();
  fs::path path(*folder);
  auto accepting = accept_local_destination(context, std::move(path), std::move(*folder));
  co_return co_await std::move(accepting);
}

}  // namespace halcyonbay::lib::commands
