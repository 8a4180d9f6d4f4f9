#pragma once

// Every batched list of the transfer protocol (manifest, renames, resume inventory) is cut so that
// each batch fits one encrypted message: a batch starts at an estimate of 128 bytes for its
// envelope, each item adds its compact JSON length plus 1 for the comma, and a batch closes before
// it would pass 49,152 bytes or hold more than 256 items.

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t CONTROL_BATCH_BUDGET = 49'152;
inline constexpr std::size_t CONTROL_BATCH_ENVELOPE = 128;
inline constexpr std::size_t CONTROL_BATCH_MAX_ITEMS = 256;
// An item this long could never share a message with its envelope.
inline constexpr std::size_t CONTROL_ITEM_LIMIT = CONTROL_BATCH_BUDGET - CONTROL_BATCH_ENVELOPE;

// The items in order, cut into batches; always at least one batch, the only one that may be empty.
// An item whose JSON is CONTROL_ITEM_LIMIT bytes or longer fails with `too_long`.
template <class T>
Result<std::vector<std::vector<T>>> control_batches(const std::vector<T>& items,
                                                    const std::string& too_long) {
  std::vector<std::vector<T>> batches(1);
  std::size_t estimate = CONTROL_BATCH_ENVELOPE;
  for (const auto& item : items) {
    const std::size_t length = models::codec::to_json(item).size();
    if (length >= CONTROL_ITEM_LIMIT) return fail(too_long);
    if (estimate + length + 1 > CONTROL_BATCH_BUDGET ||
        batches.back().size() >= CONTROL_BATCH_MAX_ITEMS) {
      batches.emplace_back();
      estimate = CONTROL_BATCH_ENVELOPE;
    }
    batches.back().push_back(item);
    estimate += length + 1;
  }
  return batches;
}

}  // namespace halcyonbay::transfer
