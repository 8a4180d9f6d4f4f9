#pragma once

// Batched lists of records (manifest, renames, resume inventory) cut by the control batch budget
// of control_batch.hpp, each item measured by its compact JSON.

#include <string>
#include <vector>

#include "common/result.hpp"
#include "models/codec/codec.hpp"
#include "transfer/connection/control_batch.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t CONTROL_BATCH_BUDGET = BATCH_LIMIT_BYTES;
inline constexpr std::size_t CONTROL_BATCH_MAX_ITEMS = BATCH_MAX_ITEMS;

// The items in order, cut into batches; always at least one batch, the only one that may be empty.
// An item whose JSON is too long for any batch fails with `too_long`.
template <class T>
Result<std::vector<std::vector<T>>> control_batches(const std::vector<T>& items,
                                                    const std::string& too_long) {
  auto spans = split_into_batches(
      std::span<const T>(items),
      [](const T& item) { return models::codec::to_json(item).size(); }, too_long);
  if (!spans) return spans.take_error();
  std::vector<std::vector<T>> batches;
  batches.reserve(spans->size());
  for (auto span : *spans) batches.emplace_back(span.begin(), span.end());
  return batches;
}

}  // namespace halcyonbay::transfer
