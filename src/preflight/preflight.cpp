/*
 * Checks a manifest entry by entry against a resolved root folder and collects the problems as
 * issues in one report. Each entry passes path rules, a duplicate test, name comparisons within
 * the manifest and against the disk, and a walk of its destination. Along the way the code gathers
 * totals and the folders to probe, which the final step turns into write probes and a free-space
 * verdict. The approved map outlives the report: entries are looked up in it again, one at a time,
 * before they are written.
 */
#include "preflight/preflight.hpp"

#include <algorithm>
#include <vector>

#include "common/format.hpp"
#include "common/saturating.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/comparison_key.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/destination_walk.hpp"
#include "preflight/free_space.hpp"
#include "preflight/validate_relative.hpp"
#include "preflight/write_probe.hpp"

namespace halcyonbay::preflight {
namespace {

namespace fs = platform::fs;
using platform::unicode::comparison_key;
using std::filesystem::path;

constexpr std::uint64_t MAX_U64 = UINT64_MAX;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds an overflow without causing one, and the zero test keeps the division
  // defined.
  return a != 0 && b > MAX_U64 / a ? MAX_U64 : a * b;
}

std::string text_of(const path& p) {
  return platform::unicode::path_to_utf8_lossy(p.native());
}

// FNV-1a over the bytes given so far.
class NameHash {
 public:
  void add(std::string_view bytes) {
    // Reading the bytes as unsigned matters: a signed char above 0x7F would be sign-extended and
    // flip the upper bits of the hash.
    for (unsigned char byte : bytes) {
      value_ ^= byte;
      value_ *= 0x100000001b3ULL;
    }
  }
  // Adds the comparison key of `name`; plain ASCII, the common case, needs no Unicode work.
  void add_key_of(std::string_view name) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    // Both branches feed the same running hash, so the ASCII loop has to yield the bytes that the
    // comparison key would, or equivalent names would no longer meet.
    if (!ascii) return add(comparison_key(name));
    for (char c : name) {
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      add(std::string_view(&lower, 1));
    }
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Counts UTF-16 units from UTF-8 lead bytes without converting: a two-byte "é" counts 1, a
// four-byte emoji counts 2.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += byte >= 0xF0 ? 2 : 1;        // characters beyond U+FFFF take a surrogate pair
  }
  return units;
}

}  // namespace

Preflight::Preflight(path root, bool windows, SpaceProbe space, std::size_t max_prefixes,
                     FolderRole role)
    : root_(std::move(root)),
      windows_(windows),
      role_(role),
      space_(std::move(space)),
      max_prefixes_(max_prefixes) {
  report_.destination = text_of(root_);
  // The root is probed for writing even when the manifest adds no other folder.
  write_check_folders_.insert(root_);
}

Result<Preflight> Preflight::create(const path& receive_folder, bool windows, SpaceProbe space,
                                    std::size_t max_prefixes, FolderRole role) {
  if (auto made = fs::create_folders(receive_folder); !made) {
    return fail(format("{}Cannot create {}: {}", kBlockedPrefix, folder_noun_lower(role),
                       made.error().message));
  }
  // The folder has to exist before it can be resolved. The resolved path then serves as the base
  // of every destination walk, and those walks do not examine the root themselves.
  auto root = fs::canonical(receive_folder);
  if (!root) {
    return fail(
        format("{}{} is unavailable: {}", kBlockedPrefix, folder_noun(role), root.error().message));
  }
  auto meta = fs::metadata(*root);
  if (!meta || !meta->is_folder()) {
    return fail(format("{}{}", kBlockedPrefix,
                       role == FolderRole::receive ? "Receive location is not a folder"
                                                   : "Destination is not a folder"));
  }
  if (!space) space = available_space;
  return Preflight(std::move(*root), windows, std::move(space), max_prefixes, role);
}

void Preflight::issue(std::string message) {
  // The report travels to the sender in one message, so no issue may be long.
  if (report_.issues.size() < MAX_REPORTED_ISSUES) {
    report_.issues.push_back(message.size() > MAX_ISSUE_BYTES ? shortened(message, MAX_ISSUE_BYTES)
                                                              : std::move(message));
  }
}

void Preflight::add(models::TransferEntry entry) {
  // Counted before any check can return, so the totals compared at the end cover refused and
  // repeated entries too. Folders add nothing to either total.
  if (!entry.directory) {
    announced_files_ = saturating_add(announced_files_, 1);
    announced_bytes_ = saturating_add(announced_bytes_, entry.size);
  }
  if (auto valid = validate_relative(entry.path, windows_); !valid) {
    issue(valid.error().message);
    return;
  }
  auto [slot, inserted] =
      approved_.insert_or_assign(entry.path, std::make_pair(entry.size, entry.directory));
  // A repeated path stops here, before its size could enter the report's files and bytes a second
  // time.
  if (!inserted) {
    issue(format("Duplicate selected path: {}. Select it only once.", entry.path));
    return;
  }
  if (!entry.directory) {
    report_.files += 1;
    // Compares with the room left instead of adding first; on overflow the byte total keeps its
    // earlier value.
    if (entry.size > MAX_U64 - report_.bytes) {
      issue("Manifest size exceeds supported limits");
    } else {
      report_.bytes += entry.size;
    }
  } else if (entry.size != 0) {
    issue(format("Folder has a nonzero announced size: {}", entry.path));
  }

  check_manifest_names(entry.path, entry.directory);
  check_destination_names(entry.path);

  if (windows_) {
    // The limit applies to the root and the relative path together, so the same entry can pass
    // under a short root and fail under a long one. Exactly 240 units pass.
    const std::string full = text_of(root_ / entry.path);
    if (utf16_units(full) > 240) {
      issue(format("Windows destination path is too long: {}. Choose a shorter folder/name.",
                   entry.path));
    }
  }

  auto destination = check_destination(root_, entry.path, entry.directory);
  if (!destination) {
    issue(destination.error().message);
    return;
  }
  // This is the folder in which the first missing part would be created. Being a set, it holds one
  // probe for a thousand files that share a folder.
  write_check_folders_.insert(destination->existing);
  if (destination->exists && !entry.directory) report_.existing_files += 1;
}

void Preflight::check_manifest_names(const std::string& relative, bool directory) {
  // Each prefix is remembered by two running hashes, of its comparison key and of its text, so
  // the bookkeeping grows with the number of prefixes, never with their lengths. The comparison
  // key of a prefix is the keys of its components joined by "/": normalisation and case mapping
  // never reach across a "/".
  NameHash key_hash;
  NameHash text_hash;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string::npos;
    const std::string_view component =
        std::string_view(relative).substr(start, last ? std::string::npos : end - start);
    if (start > 0) {
      key_hash.add("/");
      text_hash.add("/");
    }
    key_hash.add_key_of(component);
    text_hash.add(component);
    const bool is_folder = !last || directory;
    // Equal key hashes mean equivalent names, so the text and the kind must match as well. After
    // "Docs/a.txt", the entry "docs/b.txt" finds the key of "Docs" with another text hash and
    // raises an issue, while "Docs/b.txt" passes. A file "x" followed by "x/y" has the same text
    // but clashes on the kind.
    auto known = manifest_names_.find(key_hash.value());
    if (known == manifest_names_.end()) {
      // The limit stops only new prefixes; known ones are still compared. The flag keeps the issue
      // from being repeated for each later entry.
      if (manifest_names_.size() >= max_prefixes_) {
        if (!prefixes_exhausted_) {
          prefixes_exhausted_ = true;
          issue("Selection exceeds the safety manifest limit; send it in smaller jobs");
        }
        return;
      }
      manifest_names_.emplace(key_hash.value(), std::make_pair(text_hash.value(), is_folder));
    } else if (known->second.first != text_hash.value() || known->second.second != is_folder) {
      issue(format("Ambiguous names or file/folder collision: {}. Rename one source item.",
                   relative.substr(0, last ? std::string::npos : end)));
    }
    if (last) return;
    start = end + 1;
  }
}

// Returns a pointer into the cache, which stays valid as more folders are added because an
// unordered map does not move its elements. Null means that the folder could not be read and that
// the issue is already recorded.
const std::unordered_map<std::string, std::string>* Preflight::listing(const path& folder) {
  if (auto cached = destination_listings_.find(folder.native());
      cached != destination_listings_.end()) {
    return &cached->second;
  }
  auto entries = fs::list_folder(folder);
  if (!entries) {
    issue(format("Cannot inspect {}: {}",
                 role_ == FolderRole::receive ? "receive directory" : "destination folder",
                 entries.error().message));
    return nullptr;
  }
  std::unordered_map<std::string, std::string> names;
  for (const auto& entry : *entries) {
    std::string name = platform::unicode::path_to_utf8_lossy(entry.name);
    // The move is only a cast at this point: the name is still intact when its key is computed,
    // and its text is taken inside the call.
    names.insert_or_assign(comparison_key(name), std::move(name));
  }
  return &destination_listings_.emplace(folder.native(), std::move(names)).first->second;
}

void Preflight::check_destination_names(const std::string& relative) {
  path current = root_;
  auto meta = fs::metadata_nofollow(current);
  std::size_t start = 0;
  while (true) {
    // Nothing below a missing entry can clash; the destination check reports a link.
    if (!meta || !meta->is_folder()) return;
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string::npos;
    const std::string_view component =
        std::string_view(relative).substr(start, last ? std::string::npos : end - start);
    const auto* names = listing(current);
    if (names == nullptr) return;
    auto found = names->find(comparison_key(component));
    // An identical name is no clash, since the entry may be an existing file or folder. With
    // "Photos" on disk, "photos/a.jpg" has the same key but another spelling and is reported.
    if (found != names->end() && found->second != component) {
      issue(format(
          "Destination has a case/Unicode-equivalent name for {}. Rename the source or choose a "
          "different {}.",
          relative, folder_noun_lower(role_)));
    }
    if (last) return;
    current /= component;
    meta = fs::metadata_nofollow(current);
    start = end + 1;
  }
}

PreflightReport Preflight::finish(std::uint64_t expected_files, std::uint64_t expected_bytes,
                                  std::uint64_t already_saved, const std::function<void()>& step) {
  const auto stepped = [&step] {
    // The callback may be empty, and calling an empty std::function throws.
    if (step) step();
  };
  if (announced_files_ != expected_files || announced_bytes_ != expected_bytes) {
    issue("Selection changed or its manifest totals do not match. Select the source again.");
  }
  for (const auto& folder : write_check_folders_) {
    if (Status writable = probe_writable(folder, role_); !writable) {
      issue(writable.take_error().message);
    }
    stepped();
  }

  // Clamped at zero, because more saved bytes than the manifest holds would wrap to a huge need.
  // For 10,000 bytes in 3 files with 4,000 saved, the need is 6,000 + 67,108,864 + 12,288 =
  // 67,127,152 bytes.
  const std::uint64_t to_write = report_.bytes > already_saved ? report_.bytes - already_saved : 0;
  report_.required_bytes = saturating_add(saturating_add(to_write, kSpaceHeadroom),
                                          saturating_mul(report_.files, SPACE_PER_FILE_BYTES));

  auto free = space_(root_);
  stepped();
  if (free) {
    report_.available_bytes = *free;
    if (report_.required_bytes > *free) {
      issue(format(
          "Not enough free space: {} bytes needed including safety headroom; {} available. Free "
          "space or choose another {}.",
          report_.required_bytes, *free, folder_noun_lower(role_)));
    }
  } else {
    issue(format("Cannot check destination free space: {}", free.error().message));
  }
  return report_;
}

// Matches the path exactly as sent, along with its size and kind, then repeats the destination
// walk. A failure is returned to the caller and leaves the report unchanged.
Status Preflight::validate_entry(const models::TransferEntry& entry) const {
  auto found = approved_.find(entry.path);
  if (found == approved_.end() || found->second.first != entry.size ||
      found->second.second != entry.directory) {
    return fail(format("{}Item was not approved by preflight: {}", kBlockedPrefix, entry.path));
  }
  auto destination = check_destination(root_, entry.path, entry.directory);
  if (!destination) return fail(format("{}{}", kBlockedPrefix, destination.error().message));
  return {};
}

}  // namespace halcyonbay::preflight
