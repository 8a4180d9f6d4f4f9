#include "transfer/receiver/checkpoint_prune.hpp"

#include <string>
#include <string_view>

#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

constexpr std::int64_t kDay = 86'400;

// Whether `file`, a regular one (or, with `any_kind`, whatever it is), was last changed at or
// before `cutoff`.
bool quiet_since(const path& file, std::int64_t cutoff, bool any_kind = false) {
  auto metadata = fs::metadata_nofollow(file);
  return metadata && (metadata->is_file() || any_kind) &&
         metadata->modified_ns / 1'000'000'000 <= cutoff;
}

// What was set aside goes whatever its kind (remove_set_aside), then the lock file.
void remove_beside(const path& journal) {
  remove_set_aside(journal);
  (void)fs::remove_file(journal_lock_path(journal));
}

// The journal a file beside it belongs to: "{name}.lock" and "{name}.lock.damaged" belong to
// "{name}.json".
path journal_of(const path& file) {
  const std::string name = file.filename().string();
  return file.parent_path() / (name.substr(0, name.find('.')) + ".json");
}

void prune_journal(const path& journal, std::int64_t cutoff) {
  auto header = read_journal_header(journal);
  const bool completed = header && header->completed_at;
  // A completed job's window runs from its completion, whatever answering its retries rewrote
  // since. An unfinished journal is written at every change of its job: its time is the job's
  // last activity.
  if (completed ? *header->completed_at > cutoff : !quiet_since(journal, cutoff)) return;

  auto lock = JournalLock::try_lock(journal);
  if (!lock || !*lock) return;  // a session is using it right now
  if (!completed) {
    // Its partial data would otherwise stay hidden in the user's folder for good.
    if (auto bytes = fs::read_file(journal); bytes) {
      if (auto unfinished = salvage_journal(*bytes)) remove_unfinished_temporaries(*unfinished);
    }
  }
  (void)fs::remove_file(journal);
  remove_beside(journal);
}

// A lock file or what was set aside, whose journal is gone.
void prune_leftover(const path& file, std::int64_t cutoff) {
  const path journal = journal_of(file);
  if (fs::metadata_nofollow(journal) || !quiet_since(file, cutoff, true)) return;
  auto lock = JournalLock::try_lock(journal);
  if (!lock || !*lock) return;
  remove_beside(journal);
}

}  // namespace

void prune_checkpoints(const path& journal_folder, std::int64_t now) {
  const std::int64_t cutoff = now - COMPLETED_CHECKPOINT_DAYS * kDay;
  auto listing = fs::FolderReader::open(journal_folder);
  if (!listing) return;
  while (true) {
    auto next = listing->next();
    if (!next || !*next) return;
    const path file = journal_folder / (*next)->name;
    const path extension = file.extension();
    if (extension == DAMAGED_JOURNAL_EXTENSION) prune_leftover(file, cutoff);
    if ((*next)->kind != fs::FileKind::file) continue;
    if (extension == ".json") {
      prune_journal(file, cutoff);
    } else if (extension == JOURNAL_LOCK_EXTENSION) {
      prune_leftover(file, cutoff);
    }
  }
}

}  // namespace halcyonbay::transfer
