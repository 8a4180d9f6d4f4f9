// Showing locations the backend itself recorded, never a path the page sends, and turning an
// approved folder into the source selection. Showing answers with how it ended: a file manager
// that refused, or a desktop with nothing to open folders, is a failure the page shows.

#include <algorithm>
#include <array>
#include <filesystem>

#include "destinations/roots.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dialogs.hpp"
#include "lib/reveal.hpp"
#include "platform/fs/metadata.hpp"
#include "transfer/sender/problem_source.hpp"

namespace halcyonbay::lib::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnavailable = "That recorded location is unavailable";

using Location = Result<std::optional<fs::path>>;

// A folder is opened; anything else, a link to a file included, is shown in its folder.
asio::awaitable<Status> open_path(AppHandle& app, fs::path path) {
  // A recorded path can have been deleted or moved since, so it is looked up first. The same
  // lookup decides between opening a folder and showing an item.
  auto found = platform::fs::metadata(path);
  if (!found) co_return fail("That file or folder no longer exists");
  const RevealKind kind = found->is_folder() ? RevealKind::folder : RevealKind::item;
  auto showing = reveal(app, std::move(path), kind);
  co_return co_await std::move(showing);
}

// Holds a path on every successful read, unlike the history, schedule and selection lookups, which
// answer an empty optional when they find nothing.
Location receive_folder(const CommandContext& context) {
  return context.state->persisted.with_read([](const state::PersistedState& persisted) -> Location {
    return std::optional(fs::path(persisted.receive_folder));
  });
}

// The newest record of that record id or job id.
Location history_location(const CommandContext& context, const std::string& id) {
  return context.state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Location {
        // The search stops at the first match, so the result is the newest record only as long as
        // the history is kept newest first.
        auto record =
            std::find_if(persisted.history.begin(), persisted.history.end(),
                         [&](const auto& r) { return r.record_id == id || r.job_id == id; });
        // An unknown id and a record without a local path give the same empty answer. When the
        // first match has no path, later records of the same job are not tried.
        if (record == persisted.history.end() || !record->local_path)
          return std::optional<fs::path>{};
        return std::optional(fs::path(*record->local_path));
      });
}

// A local copy's destination folder, else the first source.
Location schedule_location(const CommandContext& context, const std::string& id) {
  return context.state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Location {
        auto entry = std::find_if(persisted.schedules.begin(), persisted.schedules.end(),
                                  [&](const auto& e) { return e.id == id; });
        if (entry == persisted.schedules.end()) return std::optional<fs::path>{};
        // The destination wins whenever there is one: an entry with destination /backup and source
        // /photos gives /backup, and without the destination it gives /photos.
        if (entry->destination) return std::optional(fs::path(*entry->destination));
        if (entry->paths.empty()) return std::optional<fs::path>{};
        return std::optional(fs::path(entry->paths.front()));
      });
}

// With several approved sources only the first is opened. The path is copied out under the read
// lock.
Location source_selection(const CommandContext& context) {
  return context.state->approved_sources.with_read(
      [](const std::vector<fs::path>& sources) -> Location {
        if (sources.empty()) return std::optional<fs::path>{};
        return std::optional(sources.front());
      });
}

// The stored optional already has the shape of the answer, so no chosen destination passes through
// as an empty optional.
Location destination_selection(const CommandContext& context) {
  return context.state->approved_local_destination.with_read(
      [](const std::optional<fs::path>& destination) -> Location { return destination; });
}

// One row of the list of location kinds a caller may name. An empty id_required means that the
// kind works without an id.
struct KnownKind {
  std::string_view kind;
  // The sentence for a missing id, for the kinds that need one.
  std::string_view id_required;
};

// The kinds accepted by open_known_location. Each row needs its matching case in find_location: a
// kind added only here would fall through to the problem source lookup at the end of that
// function.
constexpr std::array<KnownKind, 6> kKinds{{
    {"receive", {}},
    {"history", "A history ID is required"},
    {"schedule", "A schedule ID is required"},
    {"source-selection", {}},
    {"destination-selection", {}},
    {"schedule-source-issue", "A transfer ID is required"},
}};

// Maps a kind to its lookup. It does not check the kind itself and relies on open_known_location
// having refused everything outside kKinds.
Location find_location(const CommandContext& context, std::string_view kind,
                       const std::string& id) {
  if (kind == "receive") return receive_folder(context);
  if (kind == "history") return history_location(context, id);
  if (kind == "schedule") return schedule_location(context, id);
  if (kind == "source-selection") return source_selection(context);
  if (kind == "destination-selection") return destination_selection(context);
  // The one kind left at this point is "schedule-source-issue".
  return transfer::problem_source_path(context.state, id);
}

// An approved folder of this device, or a subfolder of it, whatever its browse switch.
Result<fs::path> approved_folder(const CommandContext& context, std::string_view destination_id,
                                 std::string_view relative_path) {
  // The root comes first because its folder, display name and browse setting are all inputs for
  // resolving the relative path. An error from either step is handed on unchanged.
  auto root = destinations::approved_root(context.state, std::nullopt, destination_id);
  if (!root) return root.take_error();
  auto resolved = destinations::resolve_relative(root->folder, root->display_name, root->browse,
                                                 relative_path, /*peer_request=*/false);
  if (!resolved) return resolved.take_error();
  return std::move(resolved->folder);
}

}  // namespace

// Works in a fixed order: check the kind, check that a required id is present, look the path up,
// then open it. The caller supplies only a kind and an id, and the path comes from the backend's
// own state.
asio::awaitable<Result<Nothing>> open_known_location(CommandContext context, std::string kind,
                                                     std::optional<std::string> id) {
  auto known = std::find_if(kKinds.begin(), kKinds.end(),
                            [&](const KnownKind& k) { return k.kind == kind; });
  if (known == kKinds.end()) co_return fail("That location type is not allowed");
  // Kinds with no sentence in the table may come without an id; the lookup then receives an empty
  // string, which their branches never use.
  if (!known->id_required.empty() && !id) co_return fail(std::string(known->id_required));

  auto location = find_location(context, kind, id.value_or(""));
  // The answer has two layers. An error means the lookup itself failed, while an empty optional
  // means it worked but nothing is recorded, which gets its own sentence.
  if (!location) co_return location.take_error();
  if (!*location) co_return fail(std::string(kUnavailable));
  auto opening = open_path(*context.app, std::move(**location));
  if (Status opened = co_await std::move(opening); !opened) co_return opened.take_error();
  co_return Nothing{};
}

// The folder is worked out from an approved destination's id and a relative path, so the caller
// never hands over a full path. The text is returned only after pick_sources has accepted the
// folder.
Result<std::vector<std::string>> select_approved_source(const CommandContext& context,
                                                        std::string destination_id,
                                                        std::string relative_path) {
  auto folder = approved_folder(context, destination_id, relative_path);
  if (!folder) return folder.take_error();
  HB_TRY(pick_sources(context, {*folder}));
  return std::vector<std::string>{path_text(*folder)};
}

// Resolves the folder the same way as select_approved_source but only shows it, leaving the source
// selection as it was.
asio::awaitable<Result<Nothing>> open_approved_location(CommandContext context,
                                                        std::string destination_id,
                                                        std::string relative_path) {
  auto folder = approved_folder(context, destination_id, relative_path);
  if (!folder) co_return folder.take_error();
  auto opening = open_path(*context.app, std::move(*folder));
  if (Status opened = co_await std::move(opening); !opened) co_return opened.take_error();
  co_return Nothing{};
}

// Gives the stored text as it is, where receive_folder above turns the same field into a path for
// opening.
Result<std::string> get_receive_folder(const CommandContext& context) {
  return context.state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.receive_folder; });
}

}  // namespace halcyonbay::lib::commands
