#pragma once

// The sender's manifest as it travels for the receiver's pre-transfer checks: PreflightEntries
// controls cut by the control batch budget, each acknowledged before the next is sent.

#include <vector>

#include "common/result.hpp"
#include "models/transfer_control.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {

// One item per entry, in manifest order; at least one batch, the last marked done. An entry too
// long for any batch fails with the blocked prefix and "A source path is too long".
Result<std::vector<models::transfer_control::PreflightEntries>> preflight_batches(
    const std::vector<SourceEntry>& entries);

}  // namespace halcyonbay::transfer
