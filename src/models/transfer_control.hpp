#pragma once

// The control messages of a transfer connection: everything the sending and the receiving device
// exchange other than file data, one adjacently tagged message.

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/manifest.hpp"
#include "preflight/preflight_report.hpp"

namespace halcyonbay::models {

namespace transfer_control {

// Receiver: whether it accepts this connection, a text and its protocol version.
struct Auth {
  bool accepted = false;
  std::string message;
  std::uint16_t protocol_version = 0;
  friend bool operator==(const Auth&, const Auth&) = default;
};

// The first message of a receiver that accepts the connection.
inline Auth trusted_auth() {
  return Auth{true, "Trusted device", PROTOCOL_VERSION};
}

// Receiver: allowed (accepted), waiting for its user (pending) or declined (neither).
struct IncomingApproval {
  bool accepted = false;
  bool pending = false;
  std::string message;
  friend bool operator==(const IncomingApproval&, const IncomingApproval&) = default;
};

// Sender: one batch of the job's destination-safe renames; done on the last batch.
struct RenameEntries {
  std::vector<DestinationRename> renames;
  bool done = false;
  friend bool operator==(const RenameEntries&, const RenameEntries&) = default;
};

// Receiver: what it already holds of the job from a saved checkpoint.
struct ResumeState {
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;
  std::string message;
  ReuseStats reused;
  friend bool operator==(const ResumeState&, const ResumeState&) = default;
};

// Receiver: one batch of the entries it already holds complete.
struct ResumeEntries {
  std::vector<TransferEntry> entries;
  bool done = false;
  friend bool operator==(const ResumeEntries&, const ResumeEntries&) = default;
};

// Either side: a heartbeat with a progress text during long preparation work.
struct PreparationProgress {
  std::string message;
  friend bool operator==(const PreparationProgress&, const PreparationProgress&) = default;
};

// Sender: one batch of the manifest for the pre-transfer checks.
struct PreflightEntries {
  std::vector<TransferEntry> entries;
  bool done = false;
  friend bool operator==(const PreflightEntries&, const PreflightEntries&) = default;
};

// Receiver: one manifest batch was checked.
struct PreflightBatchAck {
  friend bool operator==(const PreflightBatchAck&, const PreflightBatchAck&) = default;
};

// Receiver: the job stops on a problem that needs the user's attention.
struct PreflightBlocked {
  std::string message;
  friend bool operator==(const PreflightBlocked&, const PreflightBlocked&) = default;
};

// Sender: an entry together with the SHA-256 of its source, when identical files are skipped.
struct CompareEntry {
  TransferEntry entry;
  std::string sha256;  // 64 lower-case hexadecimal digits
  friend bool operator==(const CompareEntry&, const CompareEntry&) = default;
};

// Receiver: it already holds the compared file identically; nothing more comes for it.
struct EntryReused {
  friend bool operator==(const EntryReused&, const EntryReused&) = default;
};

// Receiver: where the entry's data is to start, or that the whole file is already there.
struct EntryReady {
  std::uint64_t offset = 0;
  bool completed = false;
  friend bool operator==(const EntryReady&, const EntryReady&) = default;
};

// Sender: the SHA-256 of the whole file after its last data frame.
struct FileEnd {
  std::string sha256;
  friend bool operator==(const FileEnd&, const FileEnd&) = default;
};

// Receiver: the file was verified and committed, or refused with the reason.
struct FileAck {
  bool accepted = false;
  std::string message;
  friend bool operator==(const FileAck&, const FileAck&) = default;
};

// Sender: the last entry was sent.
struct Finish {
  friend bool operator==(const Finish&, const Finish&) = default;
};

// Receiver: the final receipt.
struct Complete {
  bool accepted = false;
  std::string message;
  std::string destination;  // display name of the receiving folder
  ReuseStats reused;
  friend bool operator==(const Complete&, const Complete&) = default;
};

// Either side: a heartbeat without content.
struct KeepAlive {
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};

// Sender: the job was paused (repeated while the pause lasts) or resumed.
struct SenderPaused {
  bool paused = false;
  friend bool operator==(const SenderPaused&, const SenderPaused&) = default;
};

// Sender: the sending user cancelled the job.
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};

}  // namespace transfer_control

// The alternatives follow the variant order, which is also the order of the names in the
// reader's unknown-variant message.
using TransferControl =
    std::variant<transfer_control::Auth, TransferStart, transfer_control::IncomingApproval,
                 transfer_control::RenameEntries, transfer_control::ResumeState,
                 transfer_control::ResumeEntries, transfer_control::PreparationProgress,
                 transfer_control::PreflightEntries, transfer_control::PreflightBatchAck,
                 preflight::PreflightReport, transfer_control::PreflightBlocked, TransferEntry,
                 transfer_control::CompareEntry, transfer_control::EntryReused,
                 transfer_control::EntryReady, transfer_control::FileEnd, transfer_control::FileAck,
                 transfer_control::Finish, transfer_control::Complete, transfer_control::KeepAlive,
                 transfer_control::SenderPaused, transfer_control::Cancel>;

template <>
struct codec::DescribeTagged<TransferControl> {
  static constexpr std::string_view name = "TransferControl";
  static constexpr std::array<codec::Variant, 22> variants{{
      {"Auth", codec::Shape::struct_},
      {"Start", codec::Shape::newtype},
      {"IncomingApproval", codec::Shape::struct_},
      {"RenameEntries", codec::Shape::struct_},
      {"ResumeState", codec::Shape::struct_},
      {"ResumeEntries", codec::Shape::struct_},
      {"PreparationProgress", codec::Shape::struct_},
      {"PreflightEntries", codec::Shape::struct_},
      {"PreflightBatchAck", codec::Shape::unit},
      {"PreflightResult", codec::Shape::newtype},
      {"PreflightBlocked", codec::Shape::struct_},
      {"Entry", codec::Shape::newtype},
      {"CompareEntry", codec::Shape::struct_},
      {"EntryReused", codec::Shape::unit},
      {"EntryReady", codec::Shape::struct_},
      {"FileEnd", codec::Shape::struct_},
      {"FileAck", codec::Shape::struct_},
      {"Finish", codec::Shape::unit},
      {"Complete", codec::Shape::struct_},
      {"KeepAlive", codec::Shape::unit},
      {"SenderPaused", codec::Shape::struct_},
      {"Cancel", codec::Shape::unit},
  }};
};

template <>
struct codec::Describe<transfer_control::Auth> {
  using R = transfer_control::Auth;
  static constexpr std::string_view name = "Auth";
  static constexpr auto fields = std::make_tuple(
      codec::required("accepted", &R::accepted), codec::required("message", &R::message),
      codec::defaulted("protocol_version", &R::protocol_version));
};

template <>
struct codec::Describe<transfer_control::IncomingApproval> {
  using R = transfer_control::IncomingApproval;
  static constexpr std::string_view name = "IncomingApproval";
  static constexpr auto fields = std::make_tuple(codec::required("accepted", &R::accepted),
                                                 codec::required("pending", &R::pending),
                                                 codec::required("message", &R::message));
};

template <>
struct codec::Describe<transfer_control::RenameEntries> {
  using R = transfer_control::RenameEntries;
  static constexpr std::string_view name = "RenameEntries";
  static constexpr auto fields =
      std::make_tuple(codec::required("renames", &R::renames), codec::required("done", &R::done));
};

template <>
struct codec::Describe<transfer_control::ResumeState> {
  using R = transfer_control::ResumeState;
  static constexpr std::string_view name = "ResumeState";
  static constexpr auto fields = std::make_tuple(
      codec::required("bytes_done", &R::bytes_done), codec::required("files_done", &R::files_done),
      codec::required("message", &R::message), codec::defaulted("reused", &R::reused));
};

template <>
struct codec::Describe<transfer_control::ResumeEntries> {
  using R = transfer_control::ResumeEntries;
  static constexpr std::string_view name = "ResumeEntries";
  static constexpr auto fields =
      std::make_tuple(codec::required("entries", &R::entries), codec::required("done", &R::done));
};

template <>
struct codec::Describe<transfer_control::PreparationProgress> {
  using R = transfer_control::PreparationProgress;
  static constexpr std::string_view name = "PreparationProgress";
  static constexpr auto fields = std::make_tuple(codec::required("message", &R::message));
};

template <>
struct codec::Describe<transfer_control::PreflightEntries> {
  using R = transfer_control::PreflightEntries;
  static constexpr std::string_view name = "PreflightEntries";
  static constexpr auto fields =
      std::make_tuple(codec::required("entries", &R::entries), codec::required("done", &R::done));
};

template <>
struct codec::Describe<transfer_control::PreflightBlocked> {
  using R = transfer_control::PreflightBlocked;
  static constexpr std::string_view name = "PreflightBlocked";
  static constexpr auto fields = std::make_tuple(codec::required("message", &R::message));
};

template <>
struct codec::Describe<transfer_control::CompareEntry> {
  using R = transfer_control::CompareEntry;
  static constexpr std::string_view name = "CompareEntry";
  static constexpr auto fields =
      std::make_tuple(codec::required("entry", &R::entry), codec::required("sha256", &R::sha256));
};

template <>
struct codec::Describe<transfer_control::EntryReady> {
  using R = transfer_control::EntryReady;
  static constexpr std::string_view name = "EntryReady";
  static constexpr auto fields = std::make_tuple(codec::required("offset", &R::offset),
                                                 codec::required("completed", &R::completed));
};

template <>
struct codec::Describe<transfer_control::FileEnd> {
  using R = transfer_control::FileEnd;
  static constexpr std::string_view name = "FileEnd";
  static constexpr auto fields = std::make_tuple(codec::required("sha256", &R::sha256));
};

template <>
struct codec::Describe<transfer_control::FileAck> {
  using R = transfer_control::FileAck;
  static constexpr std::string_view name = "FileAck";
  static constexpr auto fields = std::make_tuple(codec::required("accepted", &R::accepted),
                                                 codec::required("message", &R::message));
};

template <>
struct codec::Describe<transfer_control::Complete> {
  using R = transfer_control::Complete;
  static constexpr std::string_view name = "Complete";
  static constexpr auto fields = std::make_tuple(
      codec::required("accepted", &R::accepted), codec::required("message", &R::message),
      codec::required("destination", &R::destination), codec::defaulted("reused", &R::reused));
};

template <>
struct codec::Describe<transfer_control::SenderPaused> {
  using R = transfer_control::SenderPaused;
  static constexpr std::string_view name = "SenderPaused";
  static constexpr auto fields = std::make_tuple(codec::required("paused", &R::paused));
};

}  // namespace halcyonbay::models
