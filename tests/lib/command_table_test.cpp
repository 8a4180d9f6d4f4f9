/*
 * Pins the table of commands and the JSON description made from it. The first tests walk the table
 * itself: unique names, a function that fits each command's kind, and lookup by exact name. The
 * others parse the JSON and compare chosen parts as text, so key order and argument order count
 * too. Adding, renaming or retyping a command therefore means changing the counts, the set of
 * asynchronous names or the expected texts here.
 */
#include "lib/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/value.hpp"
#include "lib/app_config.hpp"
#include "lib/command_table_json.hpp"

namespace halcyonbay::lib {
namespace {

// The two that show a location wait for the file manager's answer, and the one that takes the
// receive folder as the local destination writes there first, so they are asynchronous too.
TEST(CommandTable, HoldsTheSixtyTwoCommandsWithTheNineteenAsynchronousOnes) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 62u);
  std::set<std::string_view> names, async;
  for (const Command& command : table) {
    // `insert` reports false in `second` for a name already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(command.signature.name).second) << command.signature.name << " twice";
    const bool is_async = command.signature.kind == CommandKind::async;
    // Together with the next check this means that just one of the two functions is set, and that
    // it is the one the command's kind calls for.
    EXPECT_EQ(is_async, static_cast<bool>(command.run_async)) << command.signature.name;
    EXPECT_EQ(!is_async, static_cast<bool>(command.run_sync)) << command.signature.name;
    if (is_async) async.insert(command.signature.name);
    // Addresses are compared, so the lookup must give the table's own element and not a copy.
    EXPECT_EQ(find_command(command.signature.name), &command);
  }
  // Both sides are sets, so the order of names here does not matter; the order of the table is
  // pinned only at its two ends below.
  EXPECT_EQ(async,
            (std::set<std::string_view>{
                "set_network_sharing", "pair_with_device", "choose_connection_receive_folder",
                "send_paths", "copy_paths_locally", "export_transfer_ledger", "pick_source_files",
                "pick_source_folder", "pick_local_destination", "select_receive_folder_destination",
                "open_known_location", "open_approved_location", "choose_receive_folder",
                "add_approved_destination", "get_remote_destinations",
                "get_remote_destination_children", "request_remote_destination",
                "forget_remote_destination", "approve_destination_request"}));
  EXPECT_EQ(table.front().signature.name, "get_device_info");
  EXPECT_EQ(table.back().signature.name, "deny_destination_request");
}

TEST(CommandTable, NamesAreExactAndCaseSensitive) {
  EXPECT_NE(find_command("send_paths"), nullptr);
  for (std::string_view name : {"Send_paths", "SEND_PATHS", "send_paths ", "sendPaths", ""})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

// The page's tests read this file instead of a copy of the table, so its shape is the contract.
TEST(CommandTableJson, DescribesCommandsEventsTextsAndPolicy) {
  auto parsed = json::Value::parse(command_table_json());
  ASSERT_TRUE(parsed) << parsed.error().message;
  const json::Value& root = *parsed;

  const auto* commands = root.find("commands")->as_array();
  ASSERT_NE(commands, nullptr);
  ASSERT_EQ(commands->size(), 62u);
  const json::Value* send = nullptr;
  for (const json::Value& command : *commands)
    if (*command.find("name")->as_string() == "send_paths") send = &command;
  ASSERT_NE(send, nullptr);
  // The dump holds the arguments in their declared order with their optional flags: a peer and
  // paths are required, while the conflict policy and the three destination values may be left
  // out.
  EXPECT_EQ(send->dump(), R"({"name":"send_paths","kind":"async","args":[)"
                          R"({"key":"peerId","type":"text","optional":false},)"
                          R"({"key":"paths","type":"texts","optional":false},)"
                          R"({"key":"conflictPolicy","type":"ConflictPolicy","optional":true},)"
                          R"({"key":"destinationId","type":"text","optional":true},)"
                          R"({"key":"destinationName","type":"text","optional":true},)"
                          R"({"key":"destinationPath","type":"text","optional":true}],)"
                          R"("result":"TransferResult"})");

  std::set<std::string> types;
  for (const json::Value& command : *commands)
    for (const json::Value& arg : *command.find("args")->as_array())
      types.insert(*arg.find("type")->as_string());
  // Gathers the type names used by the arguments of all commands. A new argument type fails here
  // until it is added, a reminder that the page's tests must know it as well.
  EXPECT_EQ(types, (std::set<std::string>{"text", "texts", "bool", "u16", "i64", "u64",
                                          "ConflictPolicy", "IncomingPolicy", "ConnectionMode"}));

  const auto* events = root.find("events")->as_array();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->size(), 10u);
  EXPECT_EQ(events->front().dump(), R"({"name":"transfer-progress","payload":"TransferProgress"})");

  // The braces are unfilled places, kept as they are so that the page's tests can fill in the
  // names themselves.
  EXPECT_EQ(
      root.find("texts")->dump(),
      R"({"notFound":"Command {} not found","missingKey":"command {} missing required key {}",)"
      R"("invalidArgs":"invalid args `{}` for command `{}`: {}"})");
  EXPECT_EQ(*root.find("contentSecurityPolicy")->as_string(), config::CONTENT_SECURITY_POLICY);
}

TEST(CommandTableJson, ResultNamesFollowTheBodiesTypes) {
  // The result of the lookup is used without a null check, so each name given to it must be in the
  // table.
  auto result_of = [](std::string_view name) { return find_command(name)->signature.result; };
  // Result names are built from a few forms: a plain type name, "list of" before it for several
  // values, "or null" after it for one that may be absent. Several texts are "texts", and a
  // command with nothing to return has "null".
  EXPECT_EQ(result_of("get_identity_error"), "text or null");
  EXPECT_EQ(result_of("get_paired_devices"), "list of PairedDevice");
  EXPECT_EQ(result_of("get_local_addresses"), "texts");
  EXPECT_EQ(result_of("reject_pairing"), "null");
  EXPECT_EQ(result_of("add_approved_destination"), "ApprovedDestination or null");
  EXPECT_EQ(result_of("get_power_status"), "PowerStatus");
}

}  // namespace
}  // namespace halcyonbay::lib
