/*
 * Tests the JSON form of PersistedState and its nested records, and the plain values of
 * LocalIdentity. Writing is compared with exact text, compact and pretty. Reading takes an object
 * or a positional array, fills absent optional fields with defaults and refuses absent required
 * ones, naming line and column. The array form and the written text share one field order, so
 * moving a field changes both.
 */
#include "state/persisted_state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../models/testing/record_testing.hpp"
#include "../models/testing/samples.hpp"
#include "models/codec/codec.hpp"
#include "state/local_identity.hpp"

namespace halcyonbay::state {
namespace {

namespace codec = models::codec;
namespace samples = models::testing;
using models::testing::expect_errors;
using models::testing::read_ok;

// Gives all thirteen fields a value other than the default, so a field that the codec forgets to
// write or read breaks the round trip.
PersistedState full_state() {
  PersistedState state;
  state.keep_awake = true;
  state.device_id = "9e8d7c6b-5a49-4382-9170-f6e5d4c3b2a1";
  state.display_name = "Ana's ThinkPad";
  state.public_key = "3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  state.peers = {samples::sample_paired_device()};
  state.receive_folder = "/home/ana/Downloads/Halcyonbay Received";
  state.history = {samples::sample_transfer_record()};
  state.schedules = {samples::sample_scheduled_transfer()};
  // Both entries have the same peer and differ only in the job, so a log keyed by peer alone would
  // lose one of them.
  state.acknowledged_cancellations = {{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "job-1"},
                                      {"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "job-2"}};
  state.incoming_cancellations = {{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "job-3"}};
  // Positional values, in the order id, name, path, enabled, allowed_peer_ids, browse_enabled,
  // created_at. Swapping the two flags would still compile.
  state.approved_destinations = {StoredDestination{"0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
                                                   "Photos inbox",
                                                   "/home/ana/Pictures/Inbox",
                                                   true,
                                                   {"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a"},
                                                   true,
                                                   1'716'000'000}};
  state.incoming_transfer_requests = {samples::sample_incoming_request()};
  state.last_listen_port = 41234;
  return state;
}

// Runs both extremes: each field filled, and each field at its default with empty strings and
// lists.
TEST(PersistedState, SurvivesWritingAndReading) {
  models::testing::expect_round_trip(full_state());
  models::testing::expect_round_trip(PersistedState{});
}

TEST(PersistedState, AFreshInstallationIsTheDefaultValue) {
  // Default fields are written out and not left away, so a fresh file already lists every key.
  // Empty lists stay on one line as [].
  EXPECT_EQ(codec::to_json_pretty(PersistedState{}),
            "{\n"
            "  \"keep_awake\": false,\n"
            "  \"device_id\": \"\",\n"
            "  \"display_name\": \"\",\n"
            "  \"public_key\": \"\",\n"
            "  \"peers\": [],\n"
            "  \"receive_folder\": \"\",\n"
            "  \"history\": [],\n"
            "  \"schedules\": [],\n"
            "  \"acknowledged_cancellations\": [],\n"
            "  \"incoming_cancellations\": [],\n"
            "  \"approved_destinations\": [],\n"
            "  \"incoming_transfer_requests\": [],\n"
            "  \"last_listen_port\": 0\n"
            "}");
}

// Each level adds two spaces, and an empty list inside a record stays on one line as well. The
// short values differ from each other, so a value under the wrong key shows up.
TEST(PersistedState, NestedRecordsArePrettyToo) {
  PersistedState state;
  state.device_id = "d";
  state.display_name = "n";
  state.public_key = "k";
  state.receive_folder = "/r";
  state.incoming_cancellations = {{"p", "j"}};
  state.approved_destinations = {StoredDestination{"s", "Inbox", "/in", false, {}, false, 7}};
  EXPECT_EQ(codec::to_json_pretty(state),
            "{\n"
            "  \"keep_awake\": false,\n"
            "  \"device_id\": \"d\",\n"
            "  \"display_name\": \"n\",\n"
            "  \"public_key\": \"k\",\n"
            "  \"peers\": [],\n"
            "  \"receive_folder\": \"/r\",\n"
            "  \"history\": [],\n"
            "  \"schedules\": [],\n"
            "  \"acknowledged_cancellations\": [],\n"
            "  \"incoming_cancellations\": [\n"
            "    {\n"
            "      \"peer_id\": \"p\",\n"
            "      \"job_id\": \"j\"\n"
            "    }\n"
            "  ],\n"
            "  \"approved_destinations\": [\n"
            "    {\n"
            "      \"id\": \"s\",\n"
            "      \"name\": \"Inbox\",\n"
            "      \"path\": \"/in\",\n"
            "      \"enabled\": false,\n"
            "      \"allowed_peer_ids\": [],\n"
            "      \"browse_enabled\": false,\n"
            "      \"created_at\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"incoming_transfer_requests\": [],\n"
            "  \"last_listen_port\": 0\n"
            "}");
}

// Fields with a default may be absent from a file; writing the state again adds them. Here five
// keys are read and thirteen are written.
TEST(PersistedState, OlderFilesTakeDefaults) {
  PersistedState expected;
  expected.device_id = "d";
  expected.display_name = "n";
  expected.public_key = "k";
  expected.receive_folder = "/r";
  const auto state = read_ok<PersistedState>(
      R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r"})");
  EXPECT_EQ(state, expected);
  EXPECT_EQ(codec::to_json(state),
            R"({"keep_awake":false,"device_id":"d","display_name":"n","public_key":"k",)"
            R"("peers":[],"receive_folder":"/r","history":[],"schedules":[],)"
            R"("acknowledged_cancellations":[],"incoming_cancellations":[],)"
            R"("approved_destinations":[],"incoming_transfer_requests":[],"last_listen_port":0})");
  // In the array form position replaces the key. Six elements reach from keep_awake to
  // receive_folder, the last required field, and the seven after it take their defaults.
  EXPECT_EQ(read_ok<PersistedState>(R"([false,"d","n","k",[],"/r"])"), expected);

  const auto destinations = read_ok<PersistedState>(
      R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r",)"
      R"("approved_destinations":[{"id":"s","name":"Inbox","path":"/in","created_at":7}]})");
  ASSERT_EQ(destinations.approved_destinations.size(), 1u);
  // An absent "enabled" is read as true, while an absent "browse_enabled" is read as false.
  EXPECT_EQ(destinations.approved_destinations[0],
            (StoredDestination{"s", "Inbox", "/in", true, {}, false, 7}));
}

// Three entries become two. The second repeats the first with its keys in the other order, and the
// third uses the array form, so equality depends on the peer and job values and not on how they
// are written.
TEST(PersistedState, RepeatedCancellationKeysCollapse) {
  const auto state = read_ok<PersistedState>(
      R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r",)"
      R"("incoming_cancellations":[{"peer_id":"p","job_id":"j"},{"job_id":"j","peer_id":"p"},)"
      R"(["q","j"]]})");
  EXPECT_EQ(state.incoming_cancellations, (CancellationLog{{"p", "j"}, {"q", "j"}}));
}

TEST(PersistedState, RefusesFilesMissingWhatItNeeds) {
  // For a missing field the column is that of the brace closing the record that lacks it: 75 is
  // the end of the whole first text, 149 the end of the inner destination. A duplicate is reported
  // at the end of its second key, two spaces plus twelve characters, column 14. The length in an
  // array error is the index of the first required element not found: "[]" gives 1 and not 0,
  // because keep_awake at index 0 has a default and device_id at index 1 has none.
  expect_errors<PersistedState>({
      {R"({"device_id":"d","display_name":"n","public_key":"k","receive_folder":"/r"})",
       "missing field `peers` at line 1 column 75"},
      {R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r",)"
       R"("approved_destinations":[{"id":"s","name":"Inbox","path":"/in"}]})",
       "missing field `created_at` at line 1 column 149"},
      {R"([false,"d","n","k",[]])",
       "invalid length 5, expected struct PersistedState with 13 elements at line 1 column 22"},
      {"{\n  \"keep_awake\": true,\n  \"keep_awake\": false\n}",
       "duplicate field `keep_awake` at line 3 column 14"},
      {"[]",
       "invalid length 1, expected struct PersistedState with 13 elements at line 1 column 2"},
  });
  // Three elements are given, yet the length reported is 6: enabled, allowed_peer_ids and
  // browse_enabled at indexes 3 to 5 have defaults, and created_at at index 6 is the first that
  // must be there.
  expect_errors<StoredDestination>({
      {R"(["s","Inbox","/in"])",
       "invalid length 6, expected struct StoredDestination with 7 elements at line 1 column 19"},
  });
}

TEST(LocalIdentity, SpeaksAsThisLinuxDevice) {
  // os is not assigned in this test, so "linux" below is the default of the type.
  LocalIdentity identity;
  identity.device_id = "9e8d7c6b-5a49-4382-9170-f6e5d4c3b2a1";
  identity.display_name = "Ana's ThinkPad";
  identity.private_key.assign(32, 0x11);
  identity.public_key.assign(32, 0x22);
  EXPECT_EQ(identity.os, "linux");
  EXPECT_EQ(identity.hello(50412),
            (models::DeviceHello{identity.device_id, "Ana's ThinkPad", "linux", 50412}));
  LocalIdentity copy = identity;
  EXPECT_EQ(copy, identity);
  // Equality covers the private key too: two identities with the same id, name and public key
  // still differ if one has lost it.
  copy.private_key.clear();
  EXPECT_NE(copy, identity);
}

}  // namespace
}  // namespace halcyonbay::state
