/*
 * Binds the replaceable calls to the real functions; members not set here keep their defaults, so
 * own_disk_work stays empty.
 */
#include "transfer/receiver/receive_services.hpp"

#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/shared/save_reuse.hpp"

namespace halcyonbay::transfer {

ReceiveServices ReceiveServices::standard() {
  ReceiveServices services;
  // Unqualified, save_reuse would name the member itself.
  services.save_reuse = transfer::save_reuse;
  // Wrapped because the member's signature has no third argument.
  services.remove_cancelled = [](const std::filesystem::path& journal,
                                 const ReceiveCheckpoint& checkpoint) {
    cleanup_receive_checkpoint(journal, checkpoint, true);
  };
  return services;
}

}  // namespace halcyonbay::transfer
