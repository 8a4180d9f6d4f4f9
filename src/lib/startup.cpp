#include "lib/startup.hpp"

#include "common/format.hpp"
#include "ledger/retention.hpp"
#include "platform/fs/private_tree.hpp"
#include "state/clock.hpp"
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

}  // namespace

Result<Started> start(const std::filesystem::path& data_dir,
                      const std::optional<std::filesystem::path>& downloads,
                      std::shared_ptr<platform::credentials::CredentialStore> credentials) {
  auto lock = platform::fs::FolderLock::take(data_dir, LOCK_FILE_NAME);
  if (!lock) return fail(lock_failed(data_dir, lock.error()));
  // What an older build left open to others (the lock, the state, ledgers, journals) is closed
  // before any of it is read.
  platform::fs::make_tree_private(data_dir);
  auto state = state::KeelwayState::load(data_dir, default_receive_folder(downloads, data_dir),
                                         std::move(credentials));
  if (!state) return state.take_error();
  // Their outcomes never stop start-up.
  ledger::retain_live_ledgers(*state);
  transfer::prune_checkpoints(data_dir / transfer::CHECKPOINT_FOLDER, state::now_unix());
  return Started{std::move(*lock), data_dir, std::move(*state)};
}

}  // namespace halcyonbay::lib
