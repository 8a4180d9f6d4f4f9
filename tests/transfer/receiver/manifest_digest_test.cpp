#include "transfer/receiver/manifest_digest.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halcyonbay::transfer {
namespace {

TEST(ManifestDigest, NamesTheEntriesTheirSizesAndKindsWhateverTheirOrder) {
  const preflight::ApprovedManifest base = {
      {"a", {0, true}}, {"a/b.txt", {5, false}}, {"c.txt", {7, false}}};
  preflight::ApprovedManifest reordered;
  for (auto it = base.begin(); it != base.end(); ++it)
    reordered.emplace(*it);
  reordered.rehash(64);  // another bucket order
  EXPECT_EQ(manifest_digest(base), manifest_digest(reordered));

  const std::string digest = manifest_digest(base);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto changed = [&](auto change) {
    preflight::ApprovedManifest other = base;
    change(other);
    return manifest_digest(other);
  };
  const std::set<std::string> digests = {
      digest,
      changed([](auto& m) { m["c.txt"].first = 8; }),   // another size
      changed([](auto& m) { m["a"].second = false; }),  // a file, not a folder
      changed([](auto& m) { m.erase("c.txt"); }),       // one entry less
      changed([](auto& m) { m["d.txt"].first = 0; }),   // one more
      changed([](auto& m) { m["a/b.tx"] = m.extract("a/b.txt").mapped(); }),  // another name
      manifest_digest({}),
  };
  EXPECT_EQ(digests.size(), 7u);
}

}  // namespace
}  // namespace halcyonbay::transfer
