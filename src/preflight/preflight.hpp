#pragma once

// The receiving side's checks of a whole manifest against its receive folder, before any byte
// moves: safe paths, nothing listed twice, no two names that one case-insensitive,
// normalisation-insensitive file system would confuse (in the manifest or against what is on
// disk), nothing in the way, the announced totals, writable folders and enough free space. Every
// problem becomes an issue of the report; afterwards the same object admits each file as it comes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "preflight/folder_role.hpp"
#include "preflight/preflight_report.hpp"

namespace halcyonbay::preflight {

// Free bytes for an unprivileged user at a folder; replaceable so that tests can set the figure.
using SpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// Room reserved per file for its metadata, on top of the headroom of free_space.hpp.
inline constexpr std::uint64_t SPACE_PER_FILE_BYTES = 4'096;
inline constexpr std::size_t MAX_REPORTED_ISSUES = 20;
// Longer issue texts are cut, so that a whole report fits one message to the sender.
inline constexpr std::size_t MAX_ISSUE_BYTES = 1'024;
// The distinct path prefixes one manifest may name. Every prefix of a sender's manifest is one
// of its entries, so this is far above any real selection; it bounds what a peer can make the
// receiver remember.
inline constexpr std::size_t MAX_MANIFEST_PREFIXES = 2'000'000;

// Every entry the checks approved: relative path → (size, is a folder).
using ApprovedManifest = std::unordered_map<std::string, std::pair<std::uint64_t, bool>>;

class Preflight {
 public:
  // Creates the receive folder if missing and resolves it; errors carry the blocked prefix.
  // `max_prefixes` bounds the distinct path prefixes remembered (tests lower it); `role` says
  // how every sentence names the folder.
  static Result<Preflight> create(const std::filesystem::path& receive_folder, bool windows,
                                  SpaceProbe space = {},
                                  std::size_t max_prefixes = MAX_MANIFEST_PREFIXES,
                                  FolderRole role = FolderRole::receive);

  // Checks one manifest entry, in manifest order; every problem becomes an issue.
  void add(models::TransferEntry entry);

  // Compares the totals offered to `add` with the announced ones, probes every folder that will
  // receive new entries and checks free space; returns a copy of the report. `already_saved` is
  // what a resumed receive already holds, so it needs no room again. `step` is called after each
  // look at the disk, so that a waiter can tell a disk that answers from one that hangs.
  PreflightReport finish(std::uint64_t expected_files, std::uint64_t expected_bytes,
                         std::uint64_t already_saved, const std::function<void()>& step = {});

  // Admits one entry before it is written: it must have passed `add` with this size and kind, and
  // its destination is checked again, since the disk may have changed. Errors carry the blocked
  // prefix.
  Status validate_entry(const models::TransferEntry& entry) const;

  const std::filesystem::path& root() const { return root_; }
  const PreflightReport& report() const { return report_; }
  const ApprovedManifest& approved() const { return approved_; }

 private:
  Preflight(std::filesystem::path root, bool windows, SpaceProbe space, std::size_t max_prefixes,
            FolderRole role);

  void issue(std::string message);
  void check_manifest_names(const std::string& path, bool directory);
  void check_destination_names(const std::string& path);
  const std::unordered_map<std::string, std::string>* listing(const std::filesystem::path& folder);

  std::filesystem::path root_;
  bool windows_ = false;
  FolderRole role_ = FolderRole::receive;
  SpaceProbe space_;
  PreflightReport report_;
  ApprovedManifest approved_;
  // Hash of a prefix's comparison key → (hash of the prefix as sent, is a folder), for every
  // prefix of every approved path.
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, bool>> manifest_names_;
  std::size_t max_prefixes_ = MAX_MANIFEST_PREFIXES;
  bool prefixes_exhausted_ = false;
  std::set<std::filesystem::path> write_check_folders_;
  // Folder → (comparison key → name on disk), read once per folder.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>>
      destination_listings_;
  std::uint64_t announced_files_ = 0;
  std::uint64_t announced_bytes_ = 0;
};

}  // namespace halcyonbay::preflight
