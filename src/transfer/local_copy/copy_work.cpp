/*
 * Does the disk work of a local copy in short trips. scan_for_copy builds the plan,
 * check_destination adds the preflight checks to it, and LocalCopyWork then walks its entries.
 * copy_run goes on until its time is up or an entry leaves an open step: a file to compare, or a
 * copy that paused and is resumed by continue_copy. The voice_ lock and let_go_ decide together
 * whether the job still hears of a result, so a file is either listed for the ledger or taken
 * back.
 */
#include "transfer/local_copy/copy_work.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/format.hpp"
#include "integrity/hash_file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/free_space.hpp"
#include "state/clock.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/shared/destination_paths.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

// How long, and over how many entries, one trip may run at most.
constexpr auto kRunTime = std::chrono::milliseconds(20);
constexpr std::size_t kRunEntries = 256;

Error folder_failed(std::string_view step, const path& folder, std::string_view reason) {
  return fail(format("Could not {} {}: {}", step, copy_path_text(folder), reason));
}

models::TransferEntry entry_of(const SourceEntry& source) {
  return models::TransferEntry{source.relative_path, source.size, source.directory};
}

// True when `inner` is `outer` or lies below it, compared by whole components.
bool is_within(const path& inner, const path& outer) {
  // Compares component by component: /a/b holds /a/b/c, but not /a/bc, whose third component
  // differs.
  auto [stop, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  // A trailing separator of `outer` shows up as one empty last component.
  return stop == outer.end() || (std::next(stop) == outer.end() && stop->empty());
}

}  // namespace

// Lossy, so a name that is not valid Unicode still gives some text; that text may not lead back to
// the file.
std::string copy_path_text(const path& p) {
  return platform::unicode::path_to_utf8_lossy(p.native());
}

Result<Plan> scan_for_copy(const std::vector<std::string>& paths,
                           platform::async::WorkProgress& steps) {
  Plan plan;
  auto scan = scan_sources_reporting(paths, [&steps]() -> Status {
    steps.step();
    return {};
  });
  if (!scan) return scan.take_error();
  plan.scan = std::move(*scan);
  // Folders are left out of the file count. These totals feed the preflight checks and the later
  // estimate of the space still needed.
  for (const auto& entry : plan.scan.entries) {
    if (!entry.directory) ++plan.planned_files;
    plan.planned_bytes += entry.size;
  }
  return plan;
}

// Takes the plan over and returns it with its preflight checks filled in. The cheap test for a
// destination inside a selected folder comes first, before the manifest is checked entry by entry.
Result<Plan> check_destination(Plan plan, const LocalCopyOptions& options,
                               platform::async::WorkProgress& steps) {
  const path destination(options.destination);
  auto resolved = fs::canonical(destination);
  if (!resolved)
    return folder_failed("resolve the destination folder", destination, resolved.error().message);
  for (const auto& selected : options.paths) {
    auto meta = fs::metadata(selected);
    // Only a folder can contain the destination, so files are passed over, as are paths whose
    // metadata cannot be read.
    if (!meta || !meta->is_folder()) continue;
    auto folder = fs::canonical(selected);
    if (!folder)
      return folder_failed("resolve the selected folder", selected, folder.error().message);
    // Both paths are resolved, so a link cannot hide that they overlap. Without this test a folder
    // would be copied into itself.
    if (is_within(*resolved, *folder))
      return fail(format("{}{}", preflight::kBlockedPrefix, DESTINATION_INSIDE_SOURCE));
  }
  steps.step();

  if (options.disk_wait.gate) options.disk_wait.gate(DiskCall::check, destination, 0);
  auto checks = preflight::Preflight::create(
      destination, false, {}, preflight::MAX_MANIFEST_PREFIXES, preflight::FolderRole::destination);
  if (!checks) return checks.take_error();
  steps.step();
  // Kept in the plan because begin_entry validates each entry against the same checks just before
  // copying it.
  plan.preflight = std::make_unique<preflight::Preflight>(std::move(*checks));
  for (const auto& entry : plan.scan.entries) {
    plan.preflight->add(entry_of(entry));
    steps.step();
  }
  (void)plan.preflight->finish(plan.planned_files, plan.planned_bytes, 0,
                               [&steps] { steps.step(); });
  return plan;
}

LocalCopyWork::LocalCopyWork(LocalCopyOptions copy_options, Plan copy_plan,
                             state::JobControl job_control,
                             std::shared_ptr<PayloadProgressReporter> progress,
                             std::function<void(const SourceEntry&)> reading_back)
    : options(std::move(copy_options)),
      plan(std::move(copy_plan)),
      control(std::move(job_control)),
      reporter(std::move(progress)),
      reading_back_(std::move(reading_back)) {
  pace_.clock = options.disk_wait.clock;
}

// Taking the lock waits for a tell in progress; once this returns, no later tell says anything.
// Lines already committed stay there for take_committed.
void LocalCopyWork::let_go() {
  std::lock_guard lock(voice_);
  let_go_.store(true);
}

// Leaves the list empty, so each line is handed out once.
std::vector<ledger::LedgerEntry> LocalCopyWork::take_committed() {
  std::lock_guard lock(voice_);
  return std::exchange(committed_, {});
}

// The look at let_go_ and the call happen under one lock, so the job cannot let go between them. A
// slow `say` therefore holds up let_go and take_committed.
void LocalCopyWork::tell(const std::function<void()>& say) {
  std::lock_guard lock(voice_);
  if (!let_go_.load()) say();
}

// Returns the index to go on from. That is the entry whose step is now in open_step, the first
// entry not yet begun, or entries.size() at the end. With three folders and then a file that
// pauses, a run from 0 returns 3 and leaves the file's Copying in open_step.
Result<std::size_t> LocalCopyWork::copy_run(std::size_t first,
                                            platform::async::WorkProgress& steps) {
  const auto& entries = plan.scan.entries;
  const auto until = std::chrono::steady_clock::now() + kRunTime;
  std::size_t next = first;
  for (; next < entries.size(); ++next) {
    // The limits are looked at only after the first entry, so each trip gets at least one entry
    // begun, however late it is. A run from 512 stops at 768 at the latest.
    if (next > first &&
        (is_cancelled(control) || is_paused(control) || let_go_.load() ||
         next - first >= kRunEntries || std::chrono::steady_clock::now() >= until)) {
      break;
    }
    const SourceEntry& entry = entries[next];
    auto step = begin_entry(entry, steps);
    if (!step) return step.take_error();
    if (std::holds_alternative<FolderMade>(*step)) continue;
    auto* copying = std::get_if<Copying>(&*step);
    if (copying && copying->digest) continue;  // committed, its line told
    open_step = std::move(*step);
    break;
  }
  return next;
}

// Replaces the open step with a copy of the entry. A short file may already be committed on
// return, which shows in the digest of its Copying.
Status LocalCopyWork::start_copy(const SourceEntry& entry, path existing,
                                 platform::async::WorkProgress& steps) {
  auto started = start_file(entry, std::move(existing), steps);
  if (!started) return started.take_error();
  open_step.emplace(std::move(*started));
  return {};
}

// Needs a Copying in open_step, as left by copy_run or start_copy.
Status LocalCopyWork::continue_copy(const SourceEntry& entry,
                                    platform::async::WorkProgress& steps) {
  return pump_file(std::get<Copying>(*open_step), entry, steps);
}

// Returns the shared digest if both files have the same content, and an empty optional if they
// differ. A file that cannot be hashed is an error, not a difference.
Result<std::optional<std::string>> LocalCopyWork::identical_digest(
    const SourceEntry& entry, const path& existing, platform::async::WorkProgress& steps) {
  const auto before_read = [&]() -> Status {
    steps.step();
    // Checked from inside the hashing, so that a Cancel need not wait for the end of a large file.
    if (is_cancelled(control) || let_go_.load()) return fail(std::string(TRANSFER_CANCELLED));
    return {};
  };
  // A selected link to a file travels under its own name but is read through: what is hashed is
  // its target, as for a link inside a selected folder. The file at the destination must be a
  // regular file itself.
  path source_file = entry.source_path;
  if (auto resolved = fs::canonical(source_file)) source_file = std::move(*resolved);
  steps.step();
  auto source = integrity::hash_file(source_file, entry.size, before_read);
  if (!source) return source.take_error();
  // The gate is called only now because the first hash read the source, and this one reads the
  // destination.
  if (options.disk_wait.gate) options.disk_wait.gate(DiskCall::compare, existing, 0);
  auto there = integrity::hash_file(existing, entry.size, before_read);
  if (!there) return there.take_error();
  if (*source != *there) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*source));
}

// Does one entry as far as a trip allows: a folder is made at once, a file that may be identical
// is returned for comparison, and any other file starts copying.
Result<EntryStep> LocalCopyWork::begin_entry(const SourceEntry& entry,
                                             platform::async::WorkProgress& steps) {
  HB_TRY(plan.preflight->validate_entry(entry_of(entry)));
  // files_done moves only when a file is done, so the space is checked before the first file and
  // again at each multiple of kSpaceCheckEvery.
  if (files_done % preflight::kSpaceCheckEvery == 0) {
    // The subtraction is unsigned: with 100 bytes planned and 120 done it would wrap to a huge
    // need, so the remainder is held at 0.
    std::uint64_t remaining = plan.planned_bytes > bytes_done ? plan.planned_bytes - bytes_done : 0;
    HB_TRY(preflight::check_remaining_space(options.destination, remaining));
    steps.step();
  }
  auto final_path = safe_destination(options.destination, entry.relative_path);
  if (!final_path) return final_path.take_error();

  if (entry.directory) {
    // An existing folder is merged into; folders never get keep-both names.
    if (auto made = fs::create_folders(*final_path); !made)
      return folder_failed("create the folder", *final_path, made.error().message);
    steps.step();
    // Remembered so that start_file need not make the folder again for files directly inside it.
    made_folder_ = std::move(*final_path);
    return EntryStep(FolderMade{});
  }
  if (options.conflict_policy == models::ConflictPolicy::SkipIdentical) {
    auto existing = fs::metadata(*final_path);
    steps.step();
    // Files of different sizes cannot be identical, so only an equal size is worth two hashes.
    // Anything else goes on to start_file.
    if (existing && existing->is_file() && existing->size == entry.size)
      return EntryStep(CompareWith{std::move(*final_path)});
  }
  auto copying = start_file(entry, std::move(*final_path), steps);
  if (!copying) return copying.take_error();
  return EntryStep(std::move(*copying));
}

// Settles the final path, makes its folder if needed and pumps right away, so a small file can be
// finished in the trip that started it. The returned Copying has a digest if the file was
// committed, and none if it paused.
Result<Copying> LocalCopyWork::start_file(const SourceEntry& entry, path final_path,
                                          platform::async::WorkProgress& steps) {
  final_path = available_destination(final_path);
  // Files of one folder come one after another: the folder is made (or found) once for them all.
  if (final_path.parent_path() != made_folder_) {
    if (auto made = fs::create_folders(final_path.parent_path()); !made)
      return folder_failed("create the folder", final_path.parent_path(), made.error().message);
    made_folder_ = final_path.parent_path();
  }
  auto started = LocalFileCopy::start(entry.source_path, std::move(final_path), entry.relative_path,
                                      entry.size, options.disk_wait.gate);
  if (!started) return started.take_error();
  steps.step();
  Copying copying{std::make_unique<LocalFileCopy>(std::move(*started)), std::nullopt};
  reporter->set_context(entry.relative_path, "Transferring", "Writing locally");
  HB_TRY(pump_file(copying, entry, steps));
  return copying;
}

// Moves the file on and, once all of it is written, makes it durable, commits it and records its
// ledger line, in that order. The digest is set last, and marks the copy as finished for copy_run.
Status LocalCopyWork::pump_file(Copying& copying, const SourceEntry& entry,
                                platform::async::WorkProgress& steps) {
  auto pumped = copying.copy->pump(control, let_go_, pace_, steps, [&](std::size_t block) {
    // bytes_done runs on across files: blocks of 100 and 50 bytes take it from 0 to 150, while the
    // reporter also gets each block's own size.
    bytes_done += block;
    control.bytes_done->store(bytes_done, std::memory_order_relaxed);
    reporter->add_payload(bytes_done, control.files_done->load(std::memory_order_relaxed), block);
  });
  if (!pumped) return pumped.take_error();
  // The digest stays empty, so the copy remains an open step for continue_copy.
  if (*pumped == LocalFileCopy::Pumped::paused) return {};

  // Sends out the progress still held back before the file is made durable, which can take a
  // while.
  emit_pending_payload(reporter->shared());
  auto before_read_back = [&] {
    tell([&] {
      if (reading_back_) reading_back_(entry);
    });
  };
  auto digest =
      copying.copy->make_durable(options.verify_destination, before_read_back, pace_, steps);
  if (!digest) return digest.take_error();
  // A job that was cancelled, or let this work go, while the file was being made durable never
  // hears of it: it must not appear under its final name.
  if (is_cancelled(control) || let_go_.load()) return fail(std::string(TRANSFER_CANCELLED));
  HB_TRY(copying.copy->commit());
  steps.step();
  // Stays false only if tell found that the job had let go, in which case the line was not added.
  bool told = false;
  tell([&] {
    committed_.push_back(ledger_line(entry, *digest, "Transferred", copying.copy->final_path()));
    told = true;
  });
  // Let go between the look above and the commit: the job ended without this file, and its
  // record must not lack a file that is there.
  if (!told) {
    // The file already has its final name here, so it is withdrawn to match a record without it.
    copying.copy->take_back();
    return fail(std::string(TRANSFER_CANCELLED));
  }
  // Counted only now, whereas bytes_done grew with each block: a file that fails late leaves its
  // bytes counted but not itself.
  ++files_done;
  copying.digest = std::move(*digest);
  return {};
}

// The path is the one relative to the selection, while local_path is where the file ended up,
// which can have another name. The time is that of building the line, which for a copied file is
// after its commit.
ledger::LedgerEntry LocalCopyWork::ledger_line(const SourceEntry& entry, std::string sha256,
                                               std::string_view outcome, const path& local_path) {
  ledger::LedgerEntry line;
  line.path = entry.relative_path;
  line.size = entry.size;
  line.sha256 = std::move(sha256);
  line.outcome = std::string(outcome);
  line.local_path = copy_path_text(local_path);
  line.at = state::now_unix();
  return line;
}

}  // namespace halcyonbay::transfer
