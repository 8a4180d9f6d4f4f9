#include "lib/startup.hpp"

#include "common/format.hpp"
#include "ledger/location.hpp"
#include "ledger/retention.hpp"
#include "platform/fs/private_tree.hpp"
#include "state/clock.hpp"
#include "state/state_files.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/checkpoint_prune.hpp"

namespace halcyonbay::lib {

std::filesystem::path default_receive_folder(const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& data_dir) {
  return (downloads ? *downloads : data_dir) / std::string(RECEIVE_FOLDER_NAME);
}

namespace {

// Every failure to take the lock names the path it met and what to do.
std::string lock_failed(const std::filesystem::path& data_dir,
                        const platform::fs::FolderLockError& error) {
  using Kind = platform::fs::FolderLockError::Kind;
  switch (error.kind) {
    case Kind::busy:
      return format(DATA_FOLDER_BUSY, data_dir.string());
    case Kind::not_a_file:
      return format("{}. {}", error.message, LOCK_NOT_A_FILE_REMEDY);
    case Kind::other:
      break;
  }
  return error.message;
}

// What of the data folder is the application's own: the lock, the state's files, and the folders
// of the ledgers and of the receive checkpoints with their files. A receive folder or an approved
// destination may lie in it too, and stays as the user keeps it.
platform::fs::OwnedFolder own_files() {
  platform::fs::OwnedFolder ledgers{std::string(ledger::kLedgerFolderName),
                                    &ledger::is_ledger_file_name};
  platform::fs::OwnedFolder checkpoints{std::string(transfer::CHECKPOINT_FOLDER),
                                        &transfer::is_checkpoint_file_name};
  return {.name = {},
          .owns_file =
              [](std::string_view name) {
                return name == LOCK_FILE_NAME || state::is_state_file_name(name);
              },
          .folders = {std::move(ledgers), std::move(checkpoints)}};
}

}  // namespace

Result<Started> start(const std::filesystem::path& data_dir,
                      const std::optional<std::filesystem::path>& downloads,
                      std::shared_ptr<platform::credentials::CredentialStore> credentials) {
  auto lock = platform::fs::FolderLock::take(data_dir, LOCK_FILE_NAME);
  if (!lock) return fail(lock_failed(data_dir, lock.error()));
  // What an older build left open to others (the lock, the state, ledgers, journals) is closed
  // before any of it is read.
  platform::fs::make_tree_private(data_dir, own_files());
  auto state = state::KeelwayState::load(data_dir, default_receive_folder(downloads, data_dir),
                                         std::move(credentials));
  if (!state) return state.take_error();
  // Their outcomes never stop start-up.
  ledger::retain_live_ledgers(*state);
  transfer::prune_checkpoints(data_dir / transfer::CHECKPOINT_FOLDER, state::now_unix());
  return Started{std::move(*lock), data_dir, std::move(*state)};
}

}  // namespace halcyonbay::lib
