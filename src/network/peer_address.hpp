#pragma once

// Where to reach a paired device, and remembering where it proved itself last.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// The "{ip}:{port}" to dial: where discovery found the device in this sharing session, else its
// stored address (also when the device list's lock is poisoned). Never fails.
std::string peer_address(const state::KeelwayState& state, const models::PairedDevice& device);

// The addresses to try, in order: where discovery found the device in this session, then its
// stored address; one entry when they are the same. A discovered address is not proven (any
// device can copy an announcement), so a dialler that meets another key there goes on to the
// stored address; only the stored address's answer is final.
std::vector<std::string> dial_addresses(const state::KeelwayState& state,
                                        const models::PairedDevice& device);

// Records `address` as where the paired device `device_id` was reached, and the time it was seen.
// Saves only when the address changed (a new last-seen time alone rides along with the next
// save); an unknown device changes nothing. Fails with "State lock poisoned" or the save's text,
// the new address then staying in memory.
Status promote_peer_address(const state::KeelwayState& state, std::string_view device_id,
                            std::string_view address);

}  // namespace halcyonbay::network
