#pragma once

// The budget every batched list of controls obeys (the manifest, the destination-safe renames and
// the resume inventory), so that each batch stays well inside one encrypted message: a batch
// starts at 128 bytes for the control's envelope and grows by each item's compact JSON plus one
// separating comma; it is closed before it would pass 49,152 bytes or hold more than 256 items.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t BATCH_ENVELOPE_BYTES = 128;
inline constexpr std::size_t BATCH_LIMIT_BYTES = 49'152;
inline constexpr std::size_t BATCH_MAX_ITEMS = 256;
// An item whose JSON is this long or longer cannot travel in any batch.
inline constexpr std::size_t BATCH_ITEM_LIMIT_BYTES = BATCH_LIMIT_BYTES - BATCH_ENVELOPE_BYTES;

class BatchBudget {
 public:
  static bool can_carry(std::size_t json_length) { return json_length < BATCH_ITEM_LIMIT_BYTES; }

  // True when an item of this JSON length must start a new batch.
  bool is_full_for(std::size_t json_length) const {
    return items_ == BATCH_MAX_ITEMS || estimate_ + json_length + 1 > BATCH_LIMIT_BYTES;
  }
  void add(std::size_t json_length) {
    estimate_ += json_length + 1;
    ++items_;
  }
  void start_new() { *this = BatchBudget(); }

  std::size_t estimate() const { return estimate_; }
  std::size_t items() const { return items_; }

 private:
  std::size_t estimate_ = BATCH_ENVELOPE_BYTES;
  std::size_t items_ = 0;
};

// `items` cut into batches by the budget, in order; only the last one is done. An empty list
// gives one empty batch. An item too large for any batch fails with `too_large` (the batcher's
// own sentence). `json_length(item)` measures an item's compact JSON.
template <class T, class Measure>
Result<std::vector<std::span<const T>>> split_into_batches(std::span<const T> items,
                                                           Measure json_length,
                                                           const std::string& too_large) {
  std::vector<std::span<const T>> batches;
  BatchBudget budget;
  std::size_t start = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t length = json_length(items[i]);
    if (!BatchBudget::can_carry(length)) return fail(too_large);
    if (budget.is_full_for(length)) {
      batches.push_back(items.subspan(start, i - start));
      start = i;
      budget.start_new();
    }
    budget.add(length);
  }
  batches.push_back(items.subspan(start));
  return batches;
}

}  // namespace halcyonbay::transfer
