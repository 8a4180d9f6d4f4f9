/*
 * Fixes the texts of three enums, which are both stored and received from callers, so renaming one
 * breaks data that already exists. The tests go from writing and reading back, through the
 * alternative one-key object form, to the messages for refused input. They then read the same
 * enums through read_argument, which picks one key out of a command's JSON arguments and wraps any
 * error with the command and key names.
 */
#include "models/policies.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"

namespace halcyonbay::models {
namespace {

using testing::read_error;

TEST(Policies, WriteTheirKebabCaseTextsAndReadThemBack) {
  EXPECT_EQ(codec::to_json(ConflictPolicy::KeepBoth), R"("keep-both")");
  EXPECT_EQ(codec::to_json(ConflictPolicy::SkipIdentical), R"("skip-identical")");
  EXPECT_EQ(codec::to_json(IncomingPolicy::AlwaysAllow), R"("always-allow")");
  EXPECT_EQ(codec::to_json(IncomingPolicy::AskEveryTime), R"("ask-every-time")");
  EXPECT_EQ(codec::to_json(IncomingPolicy::Block), R"("block")");
  EXPECT_EQ(codec::to_json(ConnectionMode::ReceiveOnly), R"("receive-only")");
  EXPECT_EQ(codec::to_json(ConnectionMode::SendOnly), R"("send-only")");
  EXPECT_EQ(codec::to_json(ConnectionMode::Both), R"("both")");

  // Reading back what was written covers every enumerator listed above; a new enumerator needs
  // adding both there and to these loops.
  for (auto value : {ConflictPolicy::KeepBoth, ConflictPolicy::SkipIdentical})
    EXPECT_EQ(*codec::from_json<ConflictPolicy>(codec::to_json(value)), value);
  for (auto value :
       {IncomingPolicy::AlwaysAllow, IncomingPolicy::AskEveryTime, IncomingPolicy::Block})
    EXPECT_EQ(*codec::from_json<IncomingPolicy>(codec::to_json(value)), value);
  for (auto value : {ConnectionMode::ReceiveOnly, ConnectionMode::SendOnly, ConnectionMode::Both})
    EXPECT_EQ(*codec::from_json<ConnectionMode>(codec::to_json(value)), value);
}

// A variant may also be written as an object whose single key is its name and whose value is null.
TEST(Policies, ReadTheOneKeyObjectForm) {
  EXPECT_EQ(*codec::from_json<IncomingPolicy>(R"({"block":null})"), IncomingPolicy::Block);
  EXPECT_EQ(*codec::from_json<ConflictPolicy>(R"({"skip-identical":null})"),
            ConflictPolicy::SkipIdentical);
}

TEST(Policies, RefuseOtherSpellingsAndTypesNamingTheirValues) {
  // The wording depends on the number of variants: two are joined with "or", three are listed
  // after "one of". Spelling is compared exactly, and the column is the end of the string, 11 for
  // "Keep-Both" with its quotes.
  EXPECT_EQ(read_error<ConflictPolicy>(R"("Keep-Both")"),
            "unknown variant `Keep-Both`, expected `keep-both` or `skip-identical` at line 1 "
            "column 11");
  EXPECT_EQ(read_error<IncomingPolicy>(R"("ask")"),
            "unknown variant `ask`, expected one of `always-allow`, `ask-every-time`, `block` at "
            "line 1 column 5");
  EXPECT_EQ(read_error<ConnectionMode>(R"("Both")"),
            "unknown variant `Both`, expected one of `receive-only`, `send-only`, `both` at line "
            "1 column 6");
  // A value that is neither a string nor an object is refused at its first character.
  EXPECT_EQ(read_error<ConflictPolicy>("null"), "expected value at line 1 column 1");
  EXPECT_EQ(read_error<ConflictPolicy>("0"), "expected value at line 1 column 1");
}

// Command arguments carry no position; the command interface wraps the reader's message.
TEST(Policies, ReadAsCommandArguments) {
  // Fixes the command and key, so each check supplies only the arguments. Other keys, such as
  // deviceId, are ignored whether present or not.
  auto required = [](std::string_view args) {
    return codec::read_argument<IncomingPolicy>(args, "set_device_incoming_policy", "policy");
  };
  EXPECT_EQ(*required(R"({"deviceId":"d","policy":"ask-every-time"})"),
            IncomingPolicy::AskEveryTime);
  // A missing key has its own message, distinct from that of a value of the wrong type.
  EXPECT_EQ(required(R"({"deviceId":"d"})").error().message,
            "invalid args `policy` for command `set_device_incoming_policy`: command "
            "set_device_incoming_policy missing required key policy");
  // The message names the type found, where from_json reports only "expected value" for a number.
  EXPECT_EQ(required(R"({"policy":5})").error().message,
            "invalid args `policy` for command `set_device_incoming_policy`: invalid type: "
            "integer `5`, expected string or map");
  EXPECT_EQ(required(R"({"policy":"Block"})").error().message,
            "invalid args `policy` for command `set_device_incoming_policy`: unknown variant "
            "`Block`, expected one of `always-allow`, `ask-every-time`, `block`");

  auto optional = [](std::string_view args) {
    return codec::read_argument<std::optional<ConflictPolicy>>(args, "send_paths",
                                                               "conflictPolicy");
  };
  // For an optional argument both an absent key and an explicit null give nullopt. A value that is
  // present must still be valid: "newest" is an error and does not fall back to none.
  EXPECT_EQ(*optional(R"({"paths":["/a"]})"), std::nullopt);
  EXPECT_EQ(*optional(R"({"paths":["/a"],"conflictPolicy":null})"), std::nullopt);
  EXPECT_EQ(*optional(R"({"conflictPolicy":"skip-identical"})"), ConflictPolicy::SkipIdentical);
  EXPECT_EQ(optional(R"({"conflictPolicy":"newest"})").error().message,
            "invalid args `conflictPolicy` for command `send_paths`: unknown variant `newest`, "
            "expected `keep-both` or `skip-identical`");
}

}  // namespace
}  // namespace halcyonbay::models
