// The descriptions' shapes: field counts behind the "with N elements" texts and variant orders.

#include <gtest/gtest.h>

#include <tuple>
#include <variant>

#include "models/command_results.hpp"
#include "models/destination_messages.hpp"
#include "models/event_payloads.hpp"
#include "models/hello.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "models/schedule_messages.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_control.hpp"
#include "models/transfer_record.hpp"
#include "preflight/preflight_report.hpp"
#include "state/local_identity.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::models {
namespace {

// Takes the size from the type of the description's tuple, so nothing is evaluated at run time. It
// counts described fields, not the members of the struct itself.
template <class T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(codec::Describe<T>::fields)>;

// Optional and defaulted fields count too: ApprovedDestination is 6 here although an array of two
// elements reads successfully. Adding or removing a described field changes the number quoted in
// read errors, so the count here and the error texts expected by other tests have to change
// together.
static_assert(field_count<ReuseStats> == 2);
static_assert(field_count<DestinationRename> == 2);
static_assert(field_count<TransferEntry> == 3);
static_assert(field_count<TransferStart> == 11);
static_assert(field_count<DeviceHello> == 4);
static_assert(field_count<PairClaim> == 2);
static_assert(field_count<PairResponse> == 3);
static_assert(field_count<ApprovedDestination> == 6);
static_assert(field_count<DestinationFolderEntry> == 2);
static_assert(field_count<DestinationFolderListing> == 4);
static_assert(field_count<ScheduleNotice> == 11);
static_assert(field_count<CancellationAck> == 1);
static_assert(field_count<CancellationKey> == 2);
static_assert(field_count<ScheduledTransfer> == 26);
static_assert(field_count<IncomingTransferRequest> == 14);
static_assert(field_count<PairedDevice> == 13);
static_assert(field_count<TransferRecord> == 18);
static_assert(field_count<preflight::PreflightReport> == 9);
static_assert(field_count<state::PersistedState> == 13);
static_assert(field_count<state::StoredDestination> == 7);
static_assert(field_count<TransferProgress> == 12);
static_assert(field_count<TransferResult> == 8);
static_assert(field_count<SelectionSummary> == 6);
static_assert(field_count<DeviceInfo> == 5);
static_assert(field_count<PairingCode> == 2);
static_assert(field_count<PairingResult> == 5);
static_assert(field_count<DiscoveredDevice> == 6);

static_assert(std::variant_size_v<TransferControl> ==
              codec::DescribeTagged<TransferControl>::variants.size());
static_assert(std::variant_size_v<DestinationRequest> ==
              codec::DescribeTagged<DestinationRequest>::variants.size());
static_assert(std::variant_size_v<DestinationResponse> ==
              codec::DescribeTagged<DestinationResponse>::variants.size());
static_assert(std::variant_size_v<ScheduleMessage> ==
              codec::DescribeTagged<ScheduleMessage>::variants.size());

// A unit variant's alternative is an empty struct; every other alternative carries content.
template <class Message, std::size_t... I>
constexpr bool unit_shapes_match(std::index_sequence<I...>) {
  // Comparing the two booleans with == tests both directions: an empty struct must be described as
  // unit, and a unit entry must belong to an empty struct. Emptiness is that of the type, so the
  // std::vector behind Destinations counts as content even when it holds no elements.
  return ((std::is_empty_v<std::variant_alternative_t<I, Message>> ==
           (codec::DescribeTagged<Message>::variants[I].shape == codec::Shape::unit)) &&
          ...);
}
template <class Message>
constexpr bool unit_shapes_match() {
  // Supplies the indices 0 to N-1 that the overload above folds over; DestinationRequest, with
  // four alternatives, gives 0, 1, 2, 3.
  return unit_shapes_match<Message>(std::make_index_sequence<std::variant_size_v<Message>>{});
}
// A mismatch stops the build. For instance, List in DestinationRequest has no members and is
// written without data, so its entry has to be unit, while ListChildren carries two strings and
// must not be.
static_assert(unit_shapes_match<TransferControl>());
static_assert(unit_shapes_match<DestinationRequest>());
static_assert(unit_shapes_match<DestinationResponse>());
static_assert(unit_shapes_match<ScheduleMessage>());

// The defaults exist in two places, the functions and the struct's own initial values, and both
// are checked so that one can't change unnoticed.
TEST(Descriptions, DefaultFunctionsGiveTheOlderFilesValues) {
  EXPECT_EQ(default_transfer_kind(), "Scheduled");
  EXPECT_EQ(default_schedule_direction(), "Outgoing");
  // Built without arguments, so kind and direction hold whatever the struct itself starts them
  // with.
  ScheduledTransfer entry;
  EXPECT_EQ(entry.kind, transfer_kind::Scheduled);
  EXPECT_EQ(entry.direction, schedule_direction::Outgoing);
}

}  // namespace
}  // namespace halcyonbay::models
