#pragma once

// What the page may call: each command's name, whether it runs on the window's thread or as a
// task, its arguments in the order they are decoded, and the name of its result. The command
// table (command_table.hpp) holds the 58 of them; the build writes the same facts out as
// "command-table.json" for the page's tests.

#include <string>
#include <string_view>
#include <vector>

#include "models/codec/argument_texts.hpp"

namespace halcyonbay::lib {

enum class CommandKind { sync, async };

struct ArgumentSignature {
  std::string_view key;   // camelCase, as the page sends it
  std::string_view type;  // "text", "texts", "bool", "u16", "i64", "u64" or an enumeration's name
  bool optional = false;  // absent or null allowed
};

struct CommandSignature {
  std::string_view name;
  CommandKind kind = CommandKind::sync;
  std::vector<ArgumentSignature> args;
  std::string result;  // "DeviceInfo", "text or null", "list of PairedDevice", "null", ...
};

// The texts of the command interface itself, with the command name and key in their slots.
inline constexpr std::string_view COMMAND_NOT_FOUND = "Command {} not found";
using models::codec::INVALID_ARGS;
using models::codec::MISSING_REQUIRED_KEY;

}  // namespace halcyonbay::lib
