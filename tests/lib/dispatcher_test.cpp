/*
 * Sends commands by name with JSON text as arguments and checks the answer, be it compact JSON or
 * an error message. The first tests pin down lookup, argument decoding and value encoding; the
 * later ones check what a command leaves behind: the saved state file, copied files and emitted
 * events. One test builds its own dispatcher over the fixture's state so that it can watch the
 * order of saving and emitting.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/format.hpp"
#include "lib/command_fixture.hpp"
#include "lib/command_table.hpp"
#include "network/pairing_pending.hpp"
#include "safety/network_safety.hpp"

namespace halcyonbay::lib {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;

class Dispatcher : public testing::CommandFixture {};

TEST_F(Dispatcher, AnswersEveryCommandExactlyOnceAndNoOtherName) {
  for (const Command& command : command_table()) {
    // Empty arguments: the body runs, or decoding answers for the first required key.
    Answer answer = call(command.signature.name);
    // Only a required first key makes the answer predictable from the table. For
    // set_device_enabled that key is id, so the text ends in "missing required key id". Other
    // commands are still called, but their answers are not compared.
    if (!command.signature.args.empty() && !command.signature.args.front().optional) {
      EXPECT_EQ(answer, error(format("invalid args `{}` for command `{}`: command {} missing "
                                     "required key {}",
                                     command.signature.args.front().key, command.signature.name,
                                     command.signature.name, command.signature.args.front().key)));
    }
  }
  // An unknown name is reported by the false return alone, and the callback is not run; the
  // fixture's call gives the not-found text for the same name. The capital S matters, since
  // send_paths is a real command and lookup must not ignore case.
  bool answered = false;
  EXPECT_FALSE(
      dispatcher.dispatch("Send_paths", "{}", [&](Result<std::string>) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(call("Send_paths"), error("Command Send_paths not found"));
}

// The arguments are raw JSON text, so a row can hold a missing key, a wrong type or an array in
// place of the object.
struct DecodingCase {
  const char* command;
  const char* args;
  Answer expected;
};

// Decoding runs before the body: a body's own refusal shows that an argument object got past
// decoding.
TEST_F(Dispatcher, DecodesArgumentsInDeclaredOrderWithTheirTexts) {
  // This text comes from the body of get_transfer_ledger. Getting it with null offset and limit,
  // and again with both left out, shows that both forms pass decoding.
  const std::string no_log = "No file-by-file log was kept for this transfer";
  // The kind of error depends on the JSON value: 70000 and -1 are integers outside 0 to 65535 and
  // give "invalid value", while 1.5 and "240" are not integers and give "invalid type".
  const DecodingCase cases[] = {
      {"set_device_enabled", R"({"id":"x"})",
       error("invalid args `enabled` for command `set_device_enabled`: command "
             "set_device_enabled missing required key enabled")},
      // The first key in declared order decides, whatever the object's order.
      {"set_device_enabled", R"({"enabled":"yes"})",
       error("invalid args `id` for command `set_device_enabled`: command set_device_enabled "
             "missing required key id")},
      {"set_keep_awake", R"({"enabled":"true"})",
       error("invalid args `enabled` for command `set_keep_awake`: invalid type: string "
             "\"true\", expected a boolean")},
      {"set_network_sharing", R"({"enabled":true,"minutes":"240"})",
       error("invalid args `minutes` for command `set_network_sharing`: invalid type: string "
             "\"240\", expected u16")},
      {"set_network_sharing", R"({"enabled":true,"minutes":70000})",
       error("invalid args `minutes` for command `set_network_sharing`: invalid value: integer "
             "`70000`, expected u16")},
      {"set_network_sharing", R"({"enabled":true,"minutes":-1})",
       error("invalid args `minutes` for command `set_network_sharing`: invalid value: integer "
             "`-1`, expected u16")},
      {"set_network_sharing", R"({"enabled":true,"minutes":1.5})",
       error("invalid args `minutes` for command `set_network_sharing`: invalid type: floating "
             "point `1.5`, expected u16")},
      // Decoded, then refused by the body, without starting anything.
      {"set_network_sharing", R"({"enabled":true,"minutes":90})",
       error("Choose a 1, 4, or 8 hour sharing session")},
      {"get_transfer_ledger", R"({"direction":"Sent","jobId":"j","offset":-1})",
       error("invalid args `offset` for command `get_transfer_ledger`: invalid value: integer "
             "`-1`, expected u64")},
      {"get_transfer_ledger", R"({"direction":"Sent","jobId":"j","offset":null,"limit":null})",
       error(no_log)},
      {"get_transfer_ledger", R"({"direction":"Sent","jobId":"j"})", error(no_log)},
      {"send_paths", R"({"peerId":"p","paths":["/a"],"conflictPolicy":"keep_both"})",
       error("invalid args `conflictPolicy` for command `send_paths`: unknown variant "
             "`keep_both`, expected `keep-both` or `skip-identical`")},
      {"send_paths", R"({"peerId":"p","paths":[],"conflictPolicy":null})",
       error("The selection contains no files")},
      {"send_paths", R"({"peerId":"p","paths":"/a"})",
       error("invalid args `paths` for command `send_paths`: invalid type: string \"/a\", "
             "expected a sequence")},
      {"configure_device_connection",
       R"({"id":"d","connectionMode":"both","incomingPolicy":"block","allowFolderAccess":false})",
       error("That paired device no longer exists")},
      {"create_scheduled_transfer", R"({"paths":[],"dueAt":-5})",
       error("Choose a time in the future")},
      {"create_scheduled_transfer", R"({"paths":[],"dueAt":"soon"})",
       error("invalid args `dueAt` for command `create_scheduled_transfer`: invalid type: string "
             "\"soon\", expected i64")},
      // Extra keys are ignored.
      {"get_power_status", R"({"peerId":"p"})",
       ok(R"({"enabled":false,"active":false,"error":null})")},
      // Not an object: every key is missing.
      {"inspect_paths", "[]",
       error("invalid args `paths` for command `inspect_paths`: command inspect_paths missing "
             "required key paths")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
}

TEST_F(Dispatcher, AnswersValuesAsCompactJson) {
  EXPECT_EQ(call("get_app_version"), ok(R"("0.15.1")"));
  EXPECT_EQ(call("get_identity_error"), ok("null"));
  EXPECT_EQ(call("reject_pairing", R"({"pendingId":"nobody"})"), ok("null"));
  // The comparison is on text, so key order and explicit nulls are part of what is checked, not
  // just the values.
  EXPECT_EQ(call("get_network_status"),
            ok(R"({"enabled":false,"expiresAt":null,"reason":")" +
               std::string(safety::REASON_STARTS_OFF) + R"(","discoveryUnavailable":null})"));
  EXPECT_EQ(
      call("inspect_paths", R"({"paths":[]})"),
      ok(R"({"sourceName":"0 selected items","fileCount":0,"totalBytes":0,"sensitiveFiles":[],)"
         R"("linkedFileCount":0,"skippedLinks":[]})"));
  // An empty list, never null.
  EXPECT_EQ(call("get_scheduled_transfers"), ok("[]"));
  // Sharing starts off after every start, and the pairing code needs it.
  EXPECT_EQ(call("create_pairing_code"), error(std::string(safety::SHARING_OFF_MESSAGE)));
}

TEST_F(Dispatcher, SetDeviceEnabledSavesAndEmitsNothing) {
  test_support::Device other("other");
  device.trust(other.as_peer());
  const std::string id = other.identity().device_id;
  EXPECT_EQ(call("set_device_enabled", format(R"({"id":"{}","enabled":false})", id)), ok("null"));
  EXPECT_FALSE(device.peer(id)->enabled);
  // The file is searched for the form with a space after the colon, which the answers do not have:
  // the saved state is not compact JSON.
  EXPECT_NE(device.dir.read("data/state.json").find(R"("enabled": false)"), std::string::npos);
  EXPECT_EQ(call("set_device_enabled", R"({"id":"nobody","enabled":true})"),
            error("That paired device no longer exists"));
  // Checked after both calls, so it covers the successful change as well as the refused one.
  EXPECT_TRUE(app.events().empty());
}

// Records, for each event, whether the state file already held what the event reports.
class SaveCheckingApp : public MemoryAppHandle {
 public:
  // expected must not be empty, since an empty string is found in any text, even that of a missing
  // file.
  explicit SaveCheckingApp(std::filesystem::path state_file, std::string expected)
      : state_file_(std::move(state_file)), expected_(std::move(expected)) {}
  // The file is read inside the emit call, so the recorded value shows its content at that moment
  // rather than at the end of the test. A file that cannot be opened yields empty text and records
  // false. Passing the event on to the base keeps event_names working.
  Status emit(std::string_view event, std::string payload) override {
    std::ifstream in(state_file_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    saved_before_emit.push_back(text.find(expected_) != std::string::npos);
    return MemoryAppHandle::emit(event, std::move(payload));
  }
  std::vector<bool> saved_before_emit;

 private:
  std::filesystem::path state_file_;
  std::string expected_;
};

TEST_F(Dispatcher, EmitsDevicesChangedOnlyAfterTheSave) {
  test_support::Device other("other");
  const auto peer = other.as_peer();
  SaveCheckingApp checking(device.state_file(), peer.public_key);
  // The handle is passed by pointer, so checking has to outlive confirming; declaring it first
  // ensures that.
  CommandDispatcher confirming(CommandContext{*device.state, &checking, &runtime});
  auto pending = network::store_pending_pairing(*device.state, peer, "ABCD-EFGH");
  ASSERT_TRUE(pending);

  // Starts as a failure so that a callback that never runs shows up as "unanswered". The value is
  // read as soon as call returns, so the answer has to arrive before then.
  Result<std::string> answer = fail("unanswered");
  confirming.call("confirm_pairing", format(R"({"pendingId":"{}","sas":"ABCD-EFGH"})", *pending),
                  [&](Result<std::string> a) { answer = std::move(a); });
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(checking.event_names(), std::vector<std::string>{"devices-changed"});
  EXPECT_EQ(checking.saved_before_emit, std::vector<bool>{true});
}

TEST_F(Dispatcher, EmitsNothingWhenTheSaveFails) {
  test_support::Device other("other");
  // Stored before the data folder is removed, so that the save under test is the one made by
  // confirm_pairing.
  auto pending = network::store_pending_pairing(*device.state, other.as_peer(), "ABCD-EFGH");
  ASSERT_TRUE(pending);
  // A file where the data folder was: no save can succeed.
  std::filesystem::remove_all(device.dir / "data");
  device.dir.write("data", "in the way");

  Answer answer =
      call("confirm_pairing", format(R"({"pendingId":"{}","sas":"ABCD-EFGH"})", *pending));
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Dispatcher, RunsAsynchronousCommandsAsTasksThatAnswerWithTheirEvents) {
  device.dir.write("source/a.txt", "alpha");
  const auto source = (device.dir / "source").string();
  // The copies folder has not been created yet. The selected folder keeps its own name beneath it,
  // which puts the file at copies/source/a.txt.
  const auto target = (device.dir / "copies").string();
  // The paths go into the JSON unescaped, which works only while they contain no quotes or
  // backslashes.
  Answer answer = call(
      "copy_paths_locally",
      format(R"({"paths":["{}"],"destination":"{}","verifyDestination":null})", source, target));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_NE(answer.text.find(R"("completed":true)"), std::string::npos) << answer.text;
  EXPECT_EQ(device.dir.read("copies/source/a.txt"), "alpha");
  const auto names = app.event_names();
  ASSERT_FALSE(names.empty());
  // Shown from its first moment, so that Cancel reaches it while it still plans.
  EXPECT_EQ(names.front(), "transfer-progress");
  // With transfer-progress required at both ends, finding preflight-result anywhere places it
  // strictly between them.
  EXPECT_NE(std::find(names.begin(), names.end(), "preflight-result"), names.end());
  EXPECT_EQ(names.back(), "transfer-progress");
}

}  // namespace
}  // namespace halcyonbay::lib
