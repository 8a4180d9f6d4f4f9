#include "integrity/hash_file.hpp"

#include <vector>

#include "common/format.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/ensure_regular.hpp"

namespace halcyonbay::integrity {
namespace {

namespace fs = platform::fs;

std::string text_of(const std::filesystem::path& path) {
  return platform::unicode::path_to_utf8_lossy(path.native());
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path, std::uint64_t expected_size,
                              const BeforeRead& before_read) {
  HB_TRY(preflight::ensure_regular_or_missing(path));
  auto file = fs::File::open_read_nofollow(path);
  if (!file) return fail(format("Cannot verify {}: {}", text_of(path), file.error().message));
  auto before = file->metadata();
  if (!before) return fail(before.error().message);
  if (!before->is_file() || before->size != expected_size) {
    return fail(format("File changed before verification: {}", text_of(path)));
  }

  platform::crypto::Sha256 sha;
  std::vector<std::uint8_t> buffer(HASH_READ_BYTES);
  std::uint64_t total = 0;
  for (;;) {
    if (before_read) HB_TRY(before_read());
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return fail(got.error().message);
    if (*got == 0) break;
    total += *got;
    if (total > expected_size) return fail("File grew during verification");
    sha.update(platform::crypto::ByteView(buffer.data(), *got));
  }

  auto after = file->metadata();
  if (!after) return fail(after.error().message);
  // The open file may have been rewritten in place (same size, new time) or, while it was read,
  // the name may have been given to another file; either way the digest no longer describes what
  // the path holds.
  auto named = fs::metadata_nofollow(path);
  const bool same_file = named && named->device == after->device && named->inode == after->inode;
  if (total != expected_size || after->modified_ns != before->modified_ns || !same_file) {
    return fail(format("File changed during verification: {}", text_of(path)));
  }
  auto digest = sha.finish();
  return platform::crypto::to_hex(digest);
}

}  // namespace halcyonbay::integrity
