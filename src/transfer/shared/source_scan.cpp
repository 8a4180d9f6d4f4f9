/*
 * Expands the selected paths into one flat scan result. The selection is taken in order; a file is
 * added directly, while a folder is handed to a walk that writes entries, skipped links and link
 * counts into the same result by reference. The first error ends the scan and the partial result
 * is dropped. A file is opened for reading before its entry is added, so an entry for a file means
 * that open succeeded.
 */
#include "transfer/shared/source_scan.hpp"

#include <optional>
#include <utility>

#include "common/format.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"

namespace halcyonbay::transfer {
namespace {

namespace fs = platform::fs;
using std::filesystem::path;

std::string text_of(const path& p) {
  return platform::unicode::path_to_utf8_lossy(p.native());
}

// Component-wise, so "/a/bc" is not inside "/a/b".
bool lies_inside(const path& candidate, const path& boundary) {
  // Steps through both paths together: "/a/b/c" passes for the boundary "/a/b", "/a" fails because
  // it runs out first, and a path equal to the boundary counts as inside. Both must be resolved
  // beforehand, since ".." would be compared as a plain name.
  auto c = candidate.begin();
  for (auto b = boundary.begin(); b != boundary.end(); ++b, ++c) {
    if (b->empty()) continue;  // the empty last element of a boundary ending in "/"
    if (c == candidate.end() || *c != *b) return false;
  }
  return true;
}

// One selected folder, walked depth first without following links below it.
class FolderWalk {
 public:
  FolderWalk(SourceScan& scan, const BeforeItem& before_item, path boundary)
      : scan_(scan), before_item_(before_item), boundary_(std::move(boundary)) {}

  Status run(const path& folder, const std::string& name) {
    // The selected folder goes through visit like any item, so its own entry precedes its
    // contents. The stack is still empty here, which is how visit_link recognises the start.
    auto descend = visit(folder, name);
    if (!descend) return descend.take_error();
    if (!*descend) return {};
    // The walk follows a link given as its starting point, so the listing is the resolved one.
    HB_TRY(push(boundary_, folder, name));
    while (!stack_.empty()) {
      // Fetched anew each round and not used after a push, which may reallocate the stack and
      // leave the reference dangling.
      auto& top = stack_.back();
      auto next = top.reader.next();
      if (!next) return walk_error(top.dir, next.error());
      if (!*next) {
        stack_.pop_back();
        continue;
      }
      path item = top.dir / (*next)->name;
      std::string relative =
          top.relative + "/" + platform::unicode::path_to_utf8_lossy((*next)->name);
      auto go_down = visit(item, relative);
      if (!go_down) return go_down.take_error();
      // The child becomes the top and is listed completely before its siblings. The parent's
      // reader stays open meanwhile and resumes where it stopped, so one reader is open per level.
      if (*go_down) HB_TRY(push(item, item, relative));
    }
    return {};
  }

 private:
  struct Frame {
    fs::FolderReader reader;
    path dir;
    std::string relative;
  };

  static Error walk_error(const path& dir, const fs::FsError& error) {
    return fail(format("Could not read folder {}: {}", text_of(dir), error.message));
  }

  // The two paths differ only for the start: the resolved folder is opened, while item paths and
  // error texts keep the path as selected.
  Status push(const path& open_at, const path& dir, const std::string& relative) {
    auto reader = fs::FolderReader::open(open_at);
    if (!reader) return walk_error(dir, reader.error());
    stack_.push_back(Frame{std::move(*reader), dir, relative});
    return {};
  }

  // Records one item of the walk; true when the walk goes into it.
  Result<bool> visit(const path& item, const std::string& relative) {
    if (before_item_) HB_TRY(before_item_());
    // Looks at the item itself, so a link goes to visit_link instead of being walked as a folder.
    auto meta = fs::metadata_nofollow(item);
    if (!meta) return fail(format("Could not inspect {}: {}", relative, meta.error().message));
    switch (meta->kind) {
      case fs::FileKind::folder:
        scan_.entries.push_back(SourceEntry{item, relative, 0, true});
        return true;
      case fs::FileKind::file:
        HB_TRY(check_source_readable(item));
        scan_.entries.push_back(SourceEntry{item, relative, meta->size, false});
        return false;
      case fs::FileKind::symlink:
        return visit_link(item, relative);
      case fs::FileKind::other:
        return false;  // pipes, sockets and devices are not transferable
    }
    return false;
  }

  Result<bool> visit_link(const path& item, const std::string& relative) {
    const bool is_start = stack_.empty();
    auto target = fs::canonical(item);
    if (!target) {
      // A link that cannot be resolved is noted and the scan goes on, unlike an unreadable file,
      // which ends it.
      skip(format("{} · broken link ({})", relative, target.error().message));
      return false;
    }
    if (!lies_inside(*target, boundary_)) {
      skip(format("{} · target is outside the selected folder", relative));
      return false;
    }
    auto meta = fs::metadata(*target);
    if (!meta) {
      return fail(
          format("Could not inspect symbolic link target {}: {}", relative, meta.error().message));
    }
    // A start that is itself a link is noted here and still walked, without a folder entry of its
    // own. Links further down are only noted, so a link back to a parent cannot make the walk
    // endless.
    if (meta->is_folder()) {
      skip(format("{} · linked folder", relative));
      return is_start;
    }
    if (meta->is_file()) {
      HB_TRY(check_source_readable(*target));
      ++scan_.linked_files;
      scan_.entries.push_back(SourceEntry{*target, relative, meta->size, false});
      return false;
    }
    skip(format("{} · unsupported link target", relative));
    return false;
  }

  void skip(std::string text) { scan_.skipped_links.push_back(std::move(text)); }

  SourceScan& scan_;
  // A reference, so the callback must outlive the walk; the caller of the scan holds it
  // throughout.
  const BeforeItem& before_item_;
  // The selected folder with its links resolved, as the link targets compared with it are.
  path boundary_;
  std::vector<Frame> stack_;
};

Status scan_one(const std::string& selected, SourceScan& scan, const BeforeItem& before_item) {
  std::string name = last_component(selected);
  // "/" or "/a/.." leaves no name for the entries to travel under.
  if (name.empty()) return fail(format("{} has no usable name", selected));
  name = platform::unicode::path_to_utf8_lossy(name);
  const path source(selected);

  // Follows links, so a selected link to a file is taken as a file under the link's name. A failed
  // lookup and a device both fall through to the last error.
  auto followed = fs::metadata(source);
  if (followed && followed->is_file()) {
    HB_TRY(check_source_readable(source));
    // The recorded size is from this second look, after the open succeeded, not from the one that
    // chose the branch.
    auto meta = fs::metadata(source);
    if (!meta) return fail(meta.error().message);
    scan.entries.push_back(SourceEntry{source, name, meta->size, false});
    return {};
  }
  if (followed && followed->is_folder()) {
    auto boundary = fs::canonical(source);
    if (!boundary) {
      return fail(format("Could not resolve {}: {}", selected, boundary.error().message));
    }
    return FolderWalk(scan, before_item, std::move(*boundary)).run(source, name);
  }
  return fail(
      format("{}{} is not a readable file or folder. Restore it or select the source again.",
             preflight::kBlockedPrefix, selected));
}

}  // namespace

std::string last_component(const std::string& path) {
  std::string last;
  std::size_t start = 0;
  // For "/a/b/." the pieces are "", "a", "b" and ".", and "b" is the last one kept. The final
  // piece sets start to size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view piece(path.data() + start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  // ".." is kept during the loop so that "/a/.." does not pass as "a"; "/a/../b" still gives "b".
  return last == ".." ? std::string() : last;
}

Status check_source_readable(const std::filesystem::path& path) {
  auto file = fs::File::open(path, fs::OpenOptions{.read = true});
  if (!file) {
    return fail(
        format("{}Cannot read source {}: {}. Check permissions or make cloud-only files available "
               "locally.",
               preflight::kBlockedPrefix, text_of(path), file.error().message));
  }
  return {};
}

Result<SourceScan> scan_sources_reporting(const std::vector<std::string>& paths,
                                          const BeforeItem& before_item) {
  SourceScan scan;
  for (const auto& selected : paths) {
    // Runs twice for a selected folder: here, and again when the walk visits its start.
    if (before_item) HB_TRY(before_item());
    HB_TRY(scan_one(selected, scan, before_item));
  }
  return scan;
}

Result<SourceScan> scan_sources_with_report(const std::vector<std::string>& paths) {
  return scan_sources_reporting(paths, BeforeItem{});
}

}  // namespace halcyonbay::transfer
