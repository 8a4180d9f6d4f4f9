#pragma once

// How long a name or sentence a peer chose may be where this device keeps it (the state file's
// peers, history and incoming entries): long enough for anything a person reads, short enough that
// a peer cannot grow the state file by sending long texts.

#include <cstddef>
#include <string>

#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"

namespace halcyonbay::models {

inline constexpr std::size_t MAX_KEPT_TEXT_BYTES = 1024;

// `text` unchanged when it fits; otherwise cut on a character boundary and ended with "…" so the
// cut shows, MAX_KEPT_TEXT_BYTES bytes in all.
std::string kept_text(std::string text);

// The names and sentences of a record as they are kept. Paths and ids are left alone: they are
// not for reading, and what they name must stay found.
void keep_texts(TransferRecord& record);
void keep_texts(ScheduledTransfer& entry);

}  // namespace halcyonbay::models
