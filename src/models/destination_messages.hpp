#pragma once

// What two paired devices say about approved destination folders: one request, one response, and
// the records they carry (also command results of the front end).

#include <array>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// One folder a device offers as a destination; "default" is its receive folder.
struct ApprovedDestination {
  std::string id;
  std::string name;
  bool enabled = false;
  bool is_default = false;
  bool browse_enabled = false;
  std::vector<std::string> allowed_peer_ids;

  friend bool operator==(const ApprovedDestination&, const ApprovedDestination&) = default;
};

// One subfolder; its relative path is what to ask for to list it in turn.
struct DestinationFolderEntry {
  std::string name;
  std::string relative_path;

  friend bool operator==(const DestinationFolderEntry&, const DestinationFolderEntry&) = default;
};

// The subfolders of one destination at one relative path ("" for its top folder).
struct DestinationFolderListing {
  std::string destination_id;
  std::string relative_path;
  std::vector<DestinationFolderEntry> entries;
  bool truncated = false;  // more subfolders exist than were listed

  friend bool operator==(const DestinationFolderListing&,
                         const DestinationFolderListing&) = default;
};

namespace destination_request {

struct List {
  friend bool operator==(const List&, const List&) = default;
};

struct ListChildren {
  std::string destination_id;
  std::string relative_path;  // "" lists the destination's top folder
  friend bool operator==(const ListChildren&, const ListChildren&) = default;
};

struct RequestApproval {
  std::string request_id;  // a fresh UUID; the responder keys the request by an id of its own
  friend bool operator==(const RequestApproval&, const RequestApproval&) = default;
};

struct Revoke {
  std::string destination_id;
  friend bool operator==(const Revoke&, const Revoke&) = default;
};

}  // namespace destination_request

using DestinationRequest =
    std::variant<destination_request::List, destination_request::ListChildren,
                 destination_request::RequestApproval, destination_request::Revoke>;

namespace destination_response {

struct ApprovalRequested {
  friend bool operator==(const ApprovalRequested&, const ApprovalRequested&) = default;
};

// The responder refuses to record another approval request.
struct Rejected {
  std::string message;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

struct Revoked {
  friend bool operator==(const Revoked&, const Revoked&) = default;
};

}  // namespace destination_response

// Destinations carries a list, Children a listing.
using DestinationResponse =
    std::variant<std::vector<ApprovedDestination>, DestinationFolderListing,
                 destination_response::ApprovalRequested, destination_response::Rejected,
                 destination_response::Revoked>;

template <>
struct codec::Describe<ApprovedDestination> {
  using R = ApprovedDestination;
  static constexpr std::string_view name = "ApprovedDestination";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("name", &R::name),
      codec::defaulted("enabled", &R::enabled), codec::defaulted("isDefault", &R::is_default),
      codec::defaulted("browseEnabled", &R::browse_enabled),
      codec::defaulted("allowedPeerIds", &R::allowed_peer_ids));
};

template <>
struct codec::Describe<DestinationFolderEntry> {
  using R = DestinationFolderEntry;
  static constexpr std::string_view name = "DestinationFolderEntry";
  static constexpr auto fields = std::make_tuple(
      codec::required("name", &R::name), codec::required("relativePath", &R::relative_path));
};

template <>
struct codec::Describe<DestinationFolderListing> {
  using R = DestinationFolderListing;
  static constexpr std::string_view name = "DestinationFolderListing";
  static constexpr auto fields = std::make_tuple(
      codec::required("destinationId", &R::destination_id),
      codec::required("relativePath", &R::relative_path), codec::required("entries", &R::entries),
      codec::defaulted("truncated", &R::truncated));
};

template <>
struct codec::DescribeTagged<DestinationRequest> {
  static constexpr std::string_view name = "DestinationRequest";
  static constexpr std::array<codec::Variant, 4> variants{{
      {"List", codec::Shape::unit},
      {"ListChildren", codec::Shape::struct_},
      {"RequestApproval", codec::Shape::struct_},
      {"Revoke", codec::Shape::struct_},
  }};
};

template <>
struct codec::Describe<destination_request::ListChildren> {
  using R = destination_request::ListChildren;
  static constexpr std::string_view name = "ListChildren";
  static constexpr auto fields =
      std::make_tuple(codec::required("destination_id", &R::destination_id),
                      codec::required("relative_path", &R::relative_path));
};

template <>
struct codec::Describe<destination_request::RequestApproval> {
  using R = destination_request::RequestApproval;
  static constexpr std::string_view name = "RequestApproval";
  static constexpr auto fields = std::make_tuple(codec::required("request_id", &R::request_id));
};

template <>
struct codec::Describe<destination_request::Revoke> {
  using R = destination_request::Revoke;
  static constexpr std::string_view name = "Revoke";
  static constexpr auto fields =
      std::make_tuple(codec::required("destination_id", &R::destination_id));
};

template <>
struct codec::DescribeTagged<DestinationResponse> {
  static constexpr std::string_view name = "DestinationResponse";
  static constexpr std::array<codec::Variant, 5> variants{{
      {"Destinations", codec::Shape::newtype},
      {"Children", codec::Shape::newtype},
      {"ApprovalRequested", codec::Shape::unit},
      {"Rejected", codec::Shape::struct_},
      {"Revoked", codec::Shape::unit},
  }};
};

template <>
struct codec::Describe<destination_response::Rejected> {
  using R = destination_response::Rejected;
  static constexpr std::string_view name = "Rejected";
  static constexpr auto fields = std::make_tuple(codec::required("message", &R::message));
};

}  // namespace halcyonbay::models
