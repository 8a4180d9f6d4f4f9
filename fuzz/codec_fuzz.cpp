// Feeds arbitrary bytes to the record readers. Whatever reads must write back (compact and
// pretty) and read again to the same value; whatever fails must fail with a placed message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "models/codec/codec.hpp"
#include "models/destination_messages.hpp"
#include "models/hello.hpp"
#include "models/schedule_messages.hpp"
#include "models/transfer_control.hpp"
#include "sample_types.hpp"
#include "state/persisted_state.hpp"

namespace {

using namespace halcyonbay;
using namespace halcyonbay::models::codec;

[[noreturn]] void die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <class T>
void round_trip(std::string_view text) {
  Result<T> first = from_json<T>(text);
  if (!first) {
    if (first.error().message.find(" at line ") == std::string::npos)
      die("error without position", first.error().message);
    return;
  }
  for (bool pretty : {false, true}) {
    std::string written = pretty ? to_json_pretty(*first) : to_json(*first);
    Result<T> again = from_json<T>(written);
    if (!again) die("written text does not read back", again.error().message);
    if (!(*again == *first)) die("value changed in a round trip", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<sample::Everything>(text);
  round_trip<sample::Start>(text);
  round_trip<sample::Gap>(text);
  round_trip<sample::Control>(text);
  round_trip<sample::Schedule>(text);
  round_trip<sample::Line>(text);
  round_trip<sample::Envelope>(text);
  round_trip<sample::Policy>(text);
  round_trip<json::Value>(text);
  // What a peer can send before or after it is authenticated, and what the state file holds.
  round_trip<models::TransferControl>(text);
  round_trip<models::DestinationRequest>(text);
  round_trip<models::DestinationResponse>(text);
  round_trip<models::ScheduleMessage>(text);
  round_trip<models::PairClaim>(text);
  round_trip<models::PairResponse>(text);
  round_trip<state::PersistedState>(text);
  (void)read_argument<std::optional<sample::Mode>>(text, "command", "mode");
  (void)read_argument<sample::Stats>(text, "command", "stats");
  return 0;
}
