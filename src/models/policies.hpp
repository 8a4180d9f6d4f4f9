#pragma once

// The three policy enumerations that the state file, the command arguments and the front end
// share, and the defaults of the plain-string fields of a schedule entry.

#include <array>
#include <string>
#include <string_view>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// What a transfer or a local copy does when the destination already holds a file of that name.
enum class ConflictPolicy {
  KeepBoth,       // keep the existing file; store the incoming one beside it under a new name
  SkipIdentical,  // do not copy a file whose identical copy already exists
};

// How this device treats transfers that one paired device starts toward it.
enum class IncomingPolicy {
  AlwaysAllow,   // accept without asking
  AskEveryTime,  // hold each incoming transfer until the user decides
  Block,         // refuse incoming transfers
};

// Which directions this device uses with one paired device.
enum class ConnectionMode {
  ReceiveOnly,  // only receive; the peer is not offered as a send target
  SendOnly,     // only send; the peer's incoming transfers are refused
  Both,
};

// The "kind" of a schedule entry stored before the key existed.
inline std::string default_transfer_kind() {
  return "Scheduled";
}

// The "direction" of a schedule entry stored before the key existed.
inline std::string default_schedule_direction() {
  return "Outgoing";
}

template <>
struct codec::DescribeEnum<ConflictPolicy> {
  static constexpr std::string_view name = "ConflictPolicy";
  static constexpr std::array<std::string_view, 2> values{"keep-both", "skip-identical"};
};

template <>
struct codec::DescribeEnum<IncomingPolicy> {
  static constexpr std::string_view name = "IncomingPolicy";
  static constexpr std::array<std::string_view, 3> values{"always-allow", "ask-every-time",
                                                          "block"};
};

template <>
struct codec::DescribeEnum<ConnectionMode> {
  static constexpr std::string_view name = "ConnectionMode";
  static constexpr std::array<std::string_view, 3> values{"receive-only", "send-only", "both"};
};

}  // namespace halcyonbay::models
