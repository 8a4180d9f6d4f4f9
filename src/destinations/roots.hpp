#pragma once

// Turning a destination id, and optionally a subfolder below it, into a folder on disk, for this
// device's own use or on behalf of a paired device. Every refusal carries its class in its text:
// a permanent one starts with the blocked prefix, a passing one (a paused folder) with the
// retryable marker, and the rest are plain sentences.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

struct DestinationRoot {
  std::filesystem::path folder;
  std::string display_name;
  // Whether subfolders may be listed and chosen: for a peer, only when the folder's browse switch
  // and the device's folder access both allow it.
  bool browse = false;
};

struct ResolvedFolder {
  std::filesystem::path folder;
  std::string display_name;  // "{root name} / {a} / {b}" for the subfolder "a/b"
};

// The root of `destination_id` ("default" for the receive folder), decided from the state alone.
// With `peer_id`, the paired device's access is applied: its receiving folder stands for
// "default", and another folder must be approved for it and open to its folder choice. The
// device's enabled flag and connection mode are its callers' to test.
Result<DestinationRoot> approved_root(const state::KeelwayState& state,
                                      std::optional<std::string_view> peer_id,
                                      std::string_view destination_id);

// The folder `relative` ("a/b", none or empty for the root itself) names below `root`. For a
// peer's request the root must allow browsing. The path must be safe, reach no link, exist as a
// folder and resolve to a place inside the root; the checks read the disk afresh every time.
Result<ResolvedFolder> resolve_relative(const std::filesystem::path& root,
                                        std::string_view display_name, bool browse,
                                        std::optional<std::string_view> relative,
                                        bool peer_request = true);

}  // namespace halcyonbay::destinations
