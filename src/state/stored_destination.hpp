#pragma once

// One folder the user approved for peers to write into or browse.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"

namespace halcyonbay::state {

struct StoredDestination {
  std::string id;  // never "default", which names the receive folder
  std::string name;
  std::string path;
  bool enabled = true;  // false while the user has paused the folder
  std::vector<std::string> allowed_peer_ids;
  bool browse_enabled = false;  // allowed peers may list its subfolders
  std::int64_t created_at = 0;

  friend bool operator==(const StoredDestination&, const StoredDestination&) = default;
};

}  // namespace halcyonbay::state

namespace halcyonbay {

template <>
struct models::codec::Describe<state::StoredDestination> {
  using R = state::StoredDestination;
  static constexpr std::string_view name = "StoredDestination";
  static constexpr auto fields =
      std::make_tuple(codec::required("id", &R::id), codec::required("name", &R::name),
                      codec::required("path", &R::path), codec::defaulted("enabled", &R::enabled),
                      codec::defaulted("allowed_peer_ids", &R::allowed_peer_ids),
                      codec::defaulted("browse_enabled", &R::browse_enabled),
                      codec::required("created_at", &R::created_at));
};

}  // namespace halcyonbay
