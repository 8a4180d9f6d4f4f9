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
#include "preflight/preflight_report.hpp"

namespace halcyonbay::preflight {

// Free bytes for an unprivileged user at a folder; replaceable so that tests can set the figure.
using SpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// Room reserved per file for its metadata, on top of the headroom of free_space.hpp.
inline constexpr std::uint64_t SPACE_PER_FILE_BYTES = 4'096;
inline constexpr std::size_t MAX_REPORTED_ISSUES = 20;

class Preflight {
 public:
  // Creates the receive folder if missing and resolves it; errors carry the blocked prefix.
  static Result<Preflight> create(const std::filesystem::path& receive_folder, bool windows,
                                  SpaceProbe space = {});

  // Checks one manifest entry, in manifest order; every problem becomes an issue.
  void add(models::TransferEntry entry);

  // Compares the totals offered to `add` with the announced ones, probes every folder that will
  // receive new entries and checks free space; returns a copy of the report. `already_saved` is
  // what a resumed receive already holds, so it needs no room again.
  PreflightReport finish(std::uint64_t expected_files, std::uint64_t expected_bytes,
                         std::uint64_t already_saved);

  // Admits one entry before it is written: it must have passed `add` with this size and kind, and
  // its destination is checked again, since the disk may have changed. Errors carry the blocked
  // prefix.
  Status validate_entry(const models::TransferEntry& entry) const;

  const std::filesystem::path& root() const { return root_; }
  const PreflightReport& report() const { return report_; }

 private:
  Preflight(std::filesystem::path root, bool windows, SpaceProbe space);

  void issue(std::string message);
  void check_manifest_names(const std::string& path, bool directory);
  void check_destination_names(const std::string& path);
  const std::unordered_map<std::string, std::string>* listing(const std::filesystem::path& folder);
  void probe_writable(const std::filesystem::path& folder);

  std::filesystem::path root_;
  bool windows_ = false;
  SpaceProbe space_;
  PreflightReport report_;
  std::unordered_map<std::string, std::pair<std::uint64_t, bool>> approved_;
  // Comparison key → (prefix as sent, is a folder), for every prefix of every approved path.
  std::unordered_map<std::string, std::pair<std::string, bool>> manifest_names_;
  std::set<std::filesystem::path> write_check_folders_;
  // Folder → (comparison key → name on disk), read once per folder.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>>
      destination_listings_;
  std::uint64_t announced_files_ = 0;
  std::uint64_t announced_bytes_ = 0;
};

}  // namespace halcyonbay::preflight
