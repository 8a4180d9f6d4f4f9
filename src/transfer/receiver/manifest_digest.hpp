#pragma once

// One digest for the manifest of a receive, so that what was approved or completed for a job can
// be told apart from anything else sent later under the same job id.

#include <string>

#include "preflight/preflight.hpp"

namespace halcyonbay::transfer {

// SHA-256 (64 lower-case hexadecimal digits) over every approved entry (path, size, folder or
// file) in the byte order of the paths, so that the order in which a sender's scan met the entries
// does not matter. Blocking: sorts the whole manifest.
std::string manifest_digest(const preflight::ApprovedManifest& approved);

}  // namespace halcyonbay::transfer
