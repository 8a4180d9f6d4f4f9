/*
 * Shortens an answer by measuring its JSON. An answer that already fits is returned untouched;
 * otherwise the size without entries is measured, the number of entries that fit is estimated in
 * one pass, and the result is encoded again to confirm it. The estimate avoids encoding the whole
 * answer once for each entry dropped.
 */
#include "destinations/message_fit.hpp"

#include <utility>

#include "models/codec/codec.hpp"

namespace halcyonbay::destinations {

namespace {

using models::DestinationResponse;

// How many of `items` fit after `fixed` bytes, each costing its own JSON and a separating comma.
template <class T>
std::size_t count_fitting(const std::vector<T>& items, std::size_t fixed, std::size_t limit) {
  std::size_t used = fixed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item has no comma before it. With 100 fixed bytes, a limit of 200 and items of 40,
    // 50 and 30 bytes, the total runs 140, 191, 222, so two items fit.
    used += models::codec::to_json(items[i]).size() + (i == 0 ? 0 : 1);
    if (used > limit) return i;
  }
  return items.size();
}

}  // namespace

DestinationResponse fit_children(models::DestinationFolderListing listing, std::size_t limit) {
  // Measuring encodes a copy, which leaves listing intact for the move or the shortening below.
  if (models::codec::to_json(DestinationResponse{listing}).size() <= limit) {
    return DestinationResponse{std::move(listing)};
  }
  // Counted once, then confirmed: the answer without entries, marked truncated, plus each entry.
  std::vector<models::DestinationFolderEntry> entries = std::move(listing.entries);
  // A moved-from vector has no guaranteed content, so it is cleared before the empty answer is
  // measured.
  listing.entries.clear();
  // Set before measuring, because the flag's text is part of the fixed size.
  listing.truncated = true;
  const std::size_t fixed = models::codec::to_json(DestinationResponse{listing}).size();
  entries.resize(count_fitting(entries, fixed, limit));
  listing.entries = std::move(entries);
  // The encoded size has the last word: if the estimate was too high, entries go one at a time
  // until the answer fits or none are left.
  while (!listing.entries.empty() &&
         models::codec::to_json(DestinationResponse{listing}).size() > limit) {
    listing.entries.pop_back();
  }
  return DestinationResponse{std::move(listing)};
}

DestinationResponse fit_destinations(std::vector<models::ApprovedDestination> list,
                                     std::size_t limit) {
  if (models::codec::to_json(DestinationResponse{list}).size() <= limit) {
    return DestinationResponse{std::move(list)};
  }
  const std::size_t fixed =
      models::codec::to_json(DestinationResponse{std::vector<models::ApprovedDestination>{}})
          .size();
  // Cutting from the end means the default entry, which visible_to_peer puts first, is the last to
  // go. Unlike a listing, this answer gets no truncated mark.
  list.resize(count_fitting(list, fixed, limit));
  while (!list.empty() && models::codec::to_json(DestinationResponse{list}).size() > limit) {
    list.pop_back();
  }
  return DestinationResponse{std::move(list)};
}

}  // namespace halcyonbay::destinations
