#pragma once

// The destination folder of a verified local copy, made by the copy when missing. A copy that ends
// without completing leaves no folder behind that it made and left empty: the last hold on this,
// always given up on the blocking pool, removes them once their disk answers, whatever ended the
// copy (a cancel, a stopped disk, a refusal). When the copy made the destination itself, every
// folder inside it is the copy's too, and those left empty go first. A completed copy keeps them.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "transfer/local_copy/local_file_copy.hpp"

namespace halcyonbay::transfer {

class DestinationFolder {
 public:
  // Makes `destination` and every missing folder above it (`gate`: as for the copy's files).
  static Result<std::shared_ptr<DestinationFolder>> make(const std::filesystem::path& destination,
                                                         const DiskGate& gate);

  explicit DestinationFolder(std::filesystem::path destination);
  DestinationFolder(const DestinationFolder&) = delete;
  DestinationFolder& operator=(const DestinationFolder&) = delete;
  ~DestinationFolder();

  // The copy completed: what it made stays.
  void keep() { kept_.store(true); }

 private:
  const std::filesystem::path destination_;
  std::optional<std::filesystem::path> highest_made_;  // none: the destination was there
  std::atomic<bool> kept_{false};
};

}  // namespace halcyonbay::transfer
