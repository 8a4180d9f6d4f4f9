#pragma once

// A receive whose connection ended while its disk work still saves what it received (a file's
// last sync on a slow or stalled disk) keeps its job's journal locked until that work returns, so
// a new attempt of the job must wait. It hears why in words of its own, not as a receive over
// another connection.

#include <filesystem>
#include <string_view>

#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view RECEIVER_STILL_SAVING =
    "The receiving device is still saving what it received in this transfer's last attempt";

// While it lives, the receive with the journal `journal` still saves after its connection ended.
class StillSaving {
 public:
  StillSaving(state::KeelwayState state, std::filesystem::path journal);
  ~StillSaving();
  StillSaving(const StillSaving&) = delete;
  StillSaving& operator=(const StillSaving&) = delete;

 private:
  state::KeelwayState state_;
  std::filesystem::path journal_;
};

// Whether the receive with the journal `journal` still saves after its connection ended.
bool still_saving(const state::KeelwayState& state, const std::filesystem::path& journal);

}  // namespace halcyonbay::transfer
