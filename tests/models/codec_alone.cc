// Reads and writes a few of the system's records with nothing linked but the codec library.

#include <cstdio>
#include <string_view>

#include "models/codec/codec.hpp"
#include "models/transfer_control.hpp"
#include "state/persisted_state.hpp"

namespace {

// Compares the two values and not their text, so key order and keys left out of the input don't
// affect the result.
template <class T>
bool round_trips(std::string_view text) {
  auto read = halcyonbay::models::codec::from_json<T>(text);
  if (!read) {
    // Just the first read prints its error; a failed second read or an unequal value shows up only
    // as false.
    std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return false;
  }
  auto again = halcyonbay::models::codec::from_json<T>(halcyonbay::models::codec::to_json(*read));
  return again && *again == *read;
}

}  // namespace

int main() {
  using namespace halcyonbay;
  // Evaluation stops at the first failure. The second text puts data ahead of type, and the third
  // gives five of the thirteen described PersistedState fields, so the other eight have to fall
  // back to defaults.
  const bool ok =
      round_trips<models::TransferControl>(
          R"({"type":"Auth","data":{"accepted":true,"message":"Trusted device","protocol_version":12}})") &&
      round_trips<models::TransferControl>(R"({"data":{"paused":true},"type":"SenderPaused"})") &&
      round_trips<state::PersistedState>(
          R"({"device_id":"d","display_name":"Ana","public_key":"k","peers":[],"receive_folder":"/r"})");
  return ok ? 0 : 1;
}
