#pragma once

// What receiving calls of the modules around it that decide policy (approvals, approved
// destinations, cancellation receipts) or keep the transfer list, and how it makes received data
// durable, gathered in one place so that tests can put their own in. standard() holds the
// system's own.

#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "platform/fs/file.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

struct ReceiveServices {
  // Stores the reuse totals on the sender's mirror of the job.
  std::function<Status(const state::KeelwayState&, std::string_view job_id, models::ReuseStats,
                       std::optional<std::string_view> incoming_peer)>
      save_reuse;
  // Makes a received file's data durable (fsync).
  std::function<platform::fs::FsStatus(int fd)> sync_received;

  static ReceiveServices standard();
};

}  // namespace halcyonbay::transfer
