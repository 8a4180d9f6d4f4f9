#include "lib/startup.hpp"

#include "ledger/retention.hpp"
#include "state/clock.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/checkpoint_prune.hpp"

namespace halcyonbay::lib {

std::filesystem::path default_receive_folder(const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& data_dir) {
  return (downloads ? *downloads : data_dir) / std::string(RECEIVE_FOLDER_NAME);
}

Result<Started> start(const std::filesystem::path& data_dir,
                      const std::optional<std::filesystem::path>& downloads,
                      std::shared_ptr<platform::credentials::CredentialStore> credentials) {
  auto lock = platform::fs::FolderLock::take(data_dir, ".halcyonbay.lock", DATA_FOLDER_BUSY);
  if (!lock) return lock.take_error();
  auto state = state::KeelwayState::load(data_dir, default_receive_folder(downloads, data_dir),
                                         std::move(credentials));
  if (!state) return state.take_error();
  // Their outcomes never stop start-up.
  ledger::retain_live_ledgers(*state);
  transfer::prune_checkpoints(data_dir / transfer::CHECKPOINT_FOLDER, state::now_unix());
  return Started{std::move(*lock), data_dir, std::move(*state)};
}

}  // namespace halcyonbay::lib
