#pragma once

// Who speaks inside a Noise handshake, and the pairing claim and its verdict.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// The operating-system name this build reports to peers and to the front end.
inline constexpr std::string_view THIS_DEVICE_OS = "linux";

struct DeviceHello {
  std::string id;
  std::string display_name;
  std::string os;                 // lower case; "windows" makes a peer a Windows destination
  std::uint16_t listen_port = 0;  // this sharing session's listener, where the peer connects back

  friend bool operator==(const DeviceHello&, const DeviceHello&) = default;
};

// The initiator's claim: the code its user typed, passed on unchanged, and its hello.
struct PairClaim {
  std::string code;
  DeviceHello device;

  friend bool operator==(const PairClaim&, const PairClaim&) = default;
};

// The responder's verdict; its hello comes whether or not it accepted.
struct PairResponse {
  bool accepted = false;
  std::string message;
  DeviceHello device;

  friend bool operator==(const PairResponse&, const PairResponse&) = default;
};

template <>
struct codec::Describe<DeviceHello> {
  using R = DeviceHello;
  static constexpr std::string_view name = "DeviceHello";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("display_name", &R::display_name),
      codec::required("os", &R::os), codec::required("listen_port", &R::listen_port));
};

template <>
struct codec::Describe<PairClaim> {
  using R = PairClaim;
  static constexpr std::string_view name = "PairClaim";
  static constexpr auto fields =
      std::make_tuple(codec::required("code", &R::code), codec::required("device", &R::device));
};

template <>
struct codec::Describe<PairResponse> {
  using R = PairResponse;
  static constexpr std::string_view name = "PairResponse";
  static constexpr auto fields = std::make_tuple(codec::required("accepted", &R::accepted),
                                                 codec::required("message", &R::message),
                                                 codec::required("device", &R::device));
};

}  // namespace halcyonbay::models
