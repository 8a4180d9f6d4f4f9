// Choosing what to send and where a local copy goes. Each answer is also remembered, so that
// showing "the current selection" later opens what the user chose here, never a path the page
// sends; a cancelled dialog forgets the earlier choice.

#include "common/format.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dialogs.hpp"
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
  Status kept = context.state->approved_sources.with_write(
      [&](std::vector<fs::path>& sources) { sources = std::move(choice->remembered); });
  if (!kept) co_return kept.take_error();
  co_return std::move(choice->texts);
}

}  // namespace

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
  std::optional<fs::path> remembered;
  std::optional<std::string> text;
  if (!choice->texts.empty()) {
    // The page calls the folder writable once it is chosen, so it is tried now by writing there:
    // a read-only mount or a failing disk is refused here, not when a copy into it fails. The
    // earlier choice stays, as the page keeps it.
    auto probe = [folder = choice->remembered.front()] {
      return preflight::probe_writable(folder, preflight::FolderRole::destination);
    };
    Status writable = co_await context.runtime->run_blocking(std::move(probe));
    if (!writable) co_return fail(format("{}. Choose another folder.", writable.error().message));
    remembered = std::move(choice->remembered.front());
    text = std::move(choice->texts.front());
  }
  Status kept = context.state->approved_local_destination.with_write(
      [&](std::optional<fs::path>& destination) { destination = std::move(remembered); });
  if (!kept) co_return kept.take_error();
  co_return text;
}

}  // namespace halcyonbay::lib::commands
