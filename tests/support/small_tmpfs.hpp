#pragma once

// A command run in a mount namespace of its own with a small tmpfs mounted over one folder: a
// disk that fills up for that command alone, and is gone with it. Making the namespace needs
// `unshare` and either root or unprivileged user namespaces; tests skip where it cannot be made.
//
//   if (!test_support::small_tmpfs_available(scratch)) GTEST_SKIP() << "...";
//   test_support::PeerProcess child(test_support::in_small_tmpfs(data, "1m", {HELPER, ...}));

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/peer_process.hpp"

namespace halcyonbay::test_support {

inline constexpr const char* kUnshare = "/usr/bin/unshare";

// The command line that runs `command` with a tmpfs of `size` (as mount takes it: "256k", "1m")
// over `folder`.
inline std::vector<std::string> in_small_tmpfs(const std::filesystem::path& folder,
                                               const std::string& size,
                                               std::vector<std::string> command) {
  std::vector<std::string> args = {kUnshare, "--mount"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.insert(
      args.end(),
      {"/bin/sh", "-c", R"(mount -t tmpfs -o "size=$2" tmpfs "$1" || exit 97; shift 2; exec "$@")",
       "sh", folder.string(), size});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Whether such a namespace can be made here; `scratch` is an empty folder to try it on.
inline bool small_tmpfs_available(const std::filesystem::path& scratch) {
  if (::access(kUnshare, X_OK) != 0) return false;
  PeerProcess probe(in_small_tmpfs(scratch, "64k", {"/bin/true"}));
  return probe.wait().exited_ok();
}

}  // namespace halcyonbay::test_support
