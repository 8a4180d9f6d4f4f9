/*
 * Reduces an approved manifest to one digest that does not depend on the container's iteration
 * order: entries are sorted by path, then their count and each one's fields go through a single
 * SHA-256.
 */
#include "transfer/receiver/manifest_digest.hpp"

#include <algorithm>
#include <vector>

#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"

namespace halcyonbay::transfer {

namespace {

void add_number(platform::crypto::Sha256& sha, std::uint64_t value) {
  std::uint8_t bytes[8];
  // Most significant byte first whatever the machine's byte order: 258 becomes six zero bytes,
  // then 1 and 2.
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  sha.update(platform::crypto::ByteView(bytes, sizeof bytes));
}

}  // namespace

std::string manifest_digest(const preflight::ApprovedManifest& approved) {
  // Pointers spare copying every path; they stay valid because `approved` is not changed here.
  std::vector<const preflight::ApprovedManifest::value_type*> sorted;
  sorted.reserve(approved.size());
  for (const auto& item : approved)
    sorted.push_back(&item);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  // Every field carries its own length, so no two manifests feed the same bytes.
  platform::crypto::Sha256 sha;
  add_number(sha, sorted.size());
  for (const auto* item : sorted) {
    const auto& [path, approval] = *item;
    add_number(sha, path.size());
    sha.update(platform::crypto::as_bytes(path));
    // Changing the order or width of these fields changes every digest, so ones recorded earlier
    // would no longer match.
    add_number(sha, approval.first);
    add_number(sha, approval.second ? 1 : 0);
  }
  const platform::crypto::Sha256Digest digest = sha.finish();
  return platform::crypto::to_hex(platform::crypto::ByteView(digest));
}

}  // namespace halcyonbay::transfer
