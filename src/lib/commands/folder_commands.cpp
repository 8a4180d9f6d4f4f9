// Naming a folder where files from paired devices may arrive: the receive folder, or an approved
// destination for every paired device, for one that asked, or for one connection (approved when
// that connection is saved).

#include <algorithm>

#include "common/format.hpp"
#include "destinations/approved_destinations.hpp"
#include "destinations/default_destination.hpp"
#include "destinations/pending_requests.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dialogs.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/folders.hpp"
#include "platform/unicode/shown_text.hpp"

namespace halcyonbay::lib::commands {
namespace {

namespace fs = std::filesystem;

// The chosen folder, nothing when cancelled.
asio::awaitable<Result<std::optional<fs::path>>> choose_folder(AppHandle& app, std::string title) {
  DialogRequest request{DialogKind::open_folder, std::move(title), {}};
  auto asking = ask(app, std::move(request));
  const std::vector<std::string> chosen = co_await std::move(asking);
  if (chosen.empty()) co_return std::optional<fs::path>{};
  auto folder = local_path(chosen.front());
  if (!folder) co_return folder.take_error();
  co_return std::optional(std::move(*folder));
}

// Asks for a folder and approves it, for `peer` when given.
asio::awaitable<Result<Approved>> approve_chosen(CommandContext context, std::string title,
                                                 std::optional<std::string> peer, bool browse) {
  auto choosing = choose_folder(*context.app, std::move(title));
  auto folder = co_await std::move(choosing);
  if (!folder) co_return folder.take_error();
  if (!*folder) co_return Approved{};
  auto approved = destinations::add(context.state, **folder, std::move(peer), browse);
  if (!approved) co_return approved.take_error();
  co_return std::optional(std::move(*approved));
}

}  // namespace

asio::awaitable<Result<OptText>> choose_receive_folder(CommandContext context) {
  auto choosing = choose_folder(*context.app, "Choose where received files are saved");
  auto folder = co_await std::move(choosing);
  if (!folder) co_return folder.take_error();
  if (!*folder) co_return std::optional<std::string>{};
  if (auto made = platform::fs::create_folders(**folder); !made) co_return made.take_error();
  std::string text = path_text(**folder);
  Status changed = context.state->persisted.with_write(
      [&](state::PersistedState& persisted) { persisted.receive_folder = text; });
  if (!changed) co_return changed.take_error();
  // A failed save keeps the new folder in memory; the next save writes it.
  if (Status saved = context.state.persist(); !saved) co_return saved.take_error();
  co_return std::optional(std::move(text));
}

asio::awaitable<Result<Approved>> add_approved_destination(CommandContext context,
                                                           std::optional<bool> browse_enabled) {
  auto approving = approve_chosen(context, "Choose a folder to approve for paired devices",
                                  std::nullopt, browse_enabled.value_or(false));
  co_return co_await std::move(approving);
}

asio::awaitable<Result<Approved>> approve_destination_request(CommandContext context,
                                                              std::string request_id,
                                                              std::optional<bool> browse_enabled) {
  // Looked up before the dialog opens and taken only once a folder is chosen: a cancelled dialog
  // leaves the request for the user to answer still. Meanwhile it is marked, so that it has one
  // dialog open at most; the mark goes with the dialog, whatever ends it.
  auto request = destinations::start_choosing(context.state, request_id);
  if (!request) co_return request.take_error();
  struct Choosing {
    const state::KeelwayState& state;
    const std::string& request_id;
    ~Choosing() { destinations::stop_choosing(state, request_id); }
  } choosing_guard{context.state, request_id};
  // The device's name as a mark for every character in it that draws nothing, as the page shows it.
  auto choosing =
      choose_folder(*context.app, format("Choose a folder to approve for {}",
                                         platform::unicode::shown_text(request->peer_name)));
  auto folder = co_await std::move(choosing);
  if (!folder) co_return folder.take_error();
  if (!*folder) co_return Approved{};
  auto taken = destinations::take_request(context.state, request_id);
  if (!taken) co_return taken.take_error();
  // Refused for a device forgotten since.
  auto approved =
      destinations::add(context.state, **folder, taken->peer_id, browse_enabled.value_or(false));
  if (!approved) co_return approved.take_error();
  co_return std::optional(std::move(*approved));
}

Status require_paired(const CommandContext& context, std::string_view id) {
  auto paired = context.state->persisted.with_read([&](const state::PersistedState& persisted) {
    return std::any_of(persisted.peers.begin(), persisted.peers.end(),
                       [&](const auto& peer) { return peer.id == id; });
  });
  if (!paired) return paired.take_error();
  if (!*paired) return fail(std::string(destinations::PAIRED_DEVICE_GONE));
  return {};
}

asio::awaitable<Result<Approved>> choose_connection_receive_folder(CommandContext context,
                                                                   std::string id) {
  if (Status paired = require_paired(context, id); !paired) co_return paired.take_error();
  auto choosing = choose_folder(*context.app, "Choose this connection's receiving folder");
  auto folder = co_await std::move(choosing);
  if (!folder) co_return folder.take_error();
  if (!*folder) co_return Approved{};
  // Nothing is approved until the user saves the connection (configure_device_connection): the
  // answer is the folder as approving it would show, under an id that stands for this choice.
  auto choice_id = platform::crypto::new_uuid_v4();
  if (!choice_id) co_return choice_id.take_error();
  auto shown = destinations::preview_add(context.state, **folder, id, *choice_id);
  if (!shown) co_return shown.take_error();
  // The receive folder answers "default", which needs no approval.
  if (destinations::is_default_id(shown->id)) co_return std::optional(std::move(*shown));
  shown->id = *choice_id;
  Status kept = context.state->connection_folder_choice.with_lock(
      [&](std::optional<state::ConnectionFolderChoice>& choice) {
        choice = state::ConnectionFolderChoice{id, std::move(*choice_id), std::move(**folder)};
      });
  if (!kept) co_return kept.take_error();
  co_return std::optional(std::move(*shown));
}

Result<std::optional<fs::path>> chosen_connection_folder(const CommandContext& context,
                                                         std::string_view peer_id,
                                                         std::string_view choice_id) {
  return context.state->connection_folder_choice.with_lock(
      [&](const std::optional<state::ConnectionFolderChoice>& choice) -> std::optional<fs::path> {
        if (!choice || choice->peer_id != peer_id || choice->choice_id != choice_id) return {};
        return choice->folder;
      });
}

void forget_connection_folder_choice(const CommandContext& context) {
  // A poisoned lock keeps the choice, which only this settings' save can name.
  (void)context.state->connection_folder_choice.with_lock(
      [](std::optional<state::ConnectionFolderChoice>& choice) { choice.reset(); });
}

}  // namespace halcyonbay::lib::commands
