#pragma once

// The sender's per-file stage, continuing on the negotiated connection: each manifest entry is
// skipped (the receiver holds it), offered for comparison, announced, resumed from the
// receiver's offset or sent whole; then Finish and the receiver's verified save receipt. Every
// attempt appends its own header, entries and trailer to the job's ledger.

#include <asio/awaitable.hpp>

#include "common/result.hpp"
#include "models/command_results.hpp"
#include "transfer/sender/send_negotiation.hpp"
#include "transfer/sender/send_session.hpp"

namespace halcyonbay::transfer {

// The result of a completed transfer, or the sentence that ended it. A failure before Finish
// closes the ledger ("Cancelled" after a user's cancel, which the receiver then hears as Cancel;
// "Failed" otherwise); a failure after Finish leaves that attempt's ledger without a trailer.
asio::awaitable<Result<models::TransferResult>> send_files(SendSession& session,
                                                           Negotiated negotiated);

}  // namespace halcyonbay::transfer
