#include "transfer/receiver/receive_admission.hpp"

#include <algorithm>
#include <utility>

#include "approvals/approvals.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "destinations/roots.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/markers.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

namespace {

constexpr std::string_view kAllowed = "Incoming transfer allowed by the recipient";
constexpr std::string_view kUpdateForApprovals =
    "Update Halcyonbay on the sending device before using recipient approval controls.";

// A refusal before any data, in the form the sender's protocol version reads.
StartVerdict refused(std::uint16_t version, std::string text) {
  StartVerdict verdict;
  verdict.answer = version >= 12 ? models::TransferControl(tc::IncomingApproval{false, false, text})
                                 : models::TransferControl(tc::PreflightBlocked{text});
  verdict.ending = std::move(text);
  return verdict;
}

StartVerdict refused_blocked(std::string text) {
  StartVerdict verdict;
  verdict.answer = tc::PreflightBlocked{text};
  verdict.ending = std::move(text);
  return verdict;
}

Result<std::optional<models::PairedDevice>> device_now(const state::KeelwayState& state,
                                                       std::string_view id) {
  return state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> std::optional<models::PairedDevice> {
        auto it = std::find_if(persisted.peers.begin(), persisted.peers.end(),
                               [&](const auto& peer) { return peer.id == id; });
        if (it == persisted.peers.end()) return std::nullopt;
        return *it;
      });
}

// The header of the job's journal when the job from this sender completed here before.
std::optional<CheckpointJournalHeader> completed_receive(const state::KeelwayState& state,
                                                         std::string_view job_id,
                                                         std::string_view peer_id) {
  auto journal = receive_checkpoint_path(state, job_id, peer_id);
  if (!journal) return std::nullopt;
  auto header = read_journal_header(*journal);
  if (!header || !header->completed_at || header->job_id != job_id || header->peer_id != peer_id) {
    return std::nullopt;
  }
  return header;
}

// Whether `start`, into `receive_root`, announces the completed job itself: the same source,
// totals and folder. Its manifest is compared once it has arrived.
bool same_completed_job(const CheckpointJournalHeader& completed,
                        const models::TransferStart& start,
                        const std::filesystem::path& receive_root) {
  return completed.source_name == start.source_name && completed.total_files == start.total_files &&
         completed.total_bytes == start.total_bytes &&
         completed.receive_root == checkpoint_text(receive_root);
}

// Every file of the manifest is in the checkpoint, committed at its size, as the re-check of the
// prepared checkpoint found it on disk.
bool all_committed(const ReceiveCheckpoint& checkpoint,
                   const preflight::ApprovedManifest& approved) {
  return std::all_of(approved.begin(), approved.end(), [&](const auto& item) {
    const auto& [path, approval] = item;
    if (approval.second) return true;  // a folder
    auto found = checkpoint.entries.find(path);
    return found != checkpoint.entries.end() && found->second.completed &&
           found->second.size == approval.first;
  });
}

}  // namespace

DeviceStanding device_standing(const models::PairedDevice* stored) {
  if (stored == nullptr) return DeviceStanding::forgotten;
  if (!stored->enabled) return DeviceStanding::turned_off;
  if (stored->connection_mode == models::ConnectionMode::SendOnly) return DeviceStanding::send_only;
  if (stored->incoming_policy == models::IncomingPolicy::Block) return DeviceStanding::blocked;
  return DeviceStanding::open;
}

Result<DeviceStanding> device_standing_now(const state::KeelwayState& state,
                                           std::string_view peer_id) {
  auto stored = device_now(state, peer_id);
  if (!stored) return stored.take_error();
  return device_standing(*stored ? &**stored : nullptr);
}

std::string_view refusal_of(DeviceStanding standing) {
  switch (standing) {
    case DeviceStanding::send_only:
      return approvals::SEND_ONLY_REFUSAL;
    case DeviceStanding::blocked:
      return approvals::BLOCKED_REFUSAL;
    case DeviceStanding::open:
    case DeviceStanding::forgotten:
    case DeviceStanding::turned_off:
      break;
  }
  return DEVICE_TURNED_OFF;
}

Result<StartVerdict> admit_start(const state::KeelwayState& state, EventSink& events,
                                 std::string_view peer_id, const models::TransferStart& start) {
  const std::uint16_t version = start.protocol_version;
  auto stored = device_now(state, peer_id);
  if (!stored) return stored.take_error();
  const DeviceStanding standing = device_standing(*stored ? &**stored : nullptr);
  // The user may have turned the device off, or forgotten it, since it authenticated.
  if (standing == DeviceStanding::forgotten || standing == DeviceStanding::turned_off) {
    return refused(version, std::string(refusal_of(standing)));
  }
  const models::PairedDevice& device = **stored;

  if (standing == DeviceStanding::send_only) {
    if (Status recorded = approvals::record_direction_refusal(state, events, device, start);
        !recorded) {
      log::warn("transfer", "Could not record a refused send-only transfer attempt: {}",
                recorded.error().message);
    }
    StartVerdict verdict = refused(version, std::string(refusal_of(standing)));
    verdict.device = device;
    return verdict;
  }
  if (version < 12 && device.incoming_policy != models::IncomingPolicy::AlwaysAllow) {
    StartVerdict verdict = refused_blocked(preflight::blocked(kUpdateForApprovals));
    verdict.device = device;
    return verdict;
  }
  if (standing == DeviceStanding::blocked) {
    StartVerdict verdict = refused(version, std::string(refusal_of(standing)));
    verdict.write_error_wins = true;
    verdict.device = device;
    return verdict;
  }

  // The approved folder (or subfolder) this device may write into.
  auto root =
      destinations::approved_root(state, device.id, start.destination_id.value_or("default"));
  Result<destinations::ResolvedFolder> destination = fail("");
  if (root) {
    std::optional<std::string_view> relative;
    if (start.destination_path) relative = *start.destination_path;
    destination =
        destinations::resolve_relative(root->folder, root->display_name, root->browse, relative);
  } else {
    destination = root.take_error();
  }
  if (!destination) {
    Error error = destination.take_error();
    StartVerdict verdict;
    // A folder that is only unavailable for now: the sender comes back, told nothing.
    if (!scheduler::is_retryable(error.message))
      verdict.answer = tc::PreflightBlocked{error.message};
    verdict.ending = std::move(error.message);
    verdict.device = device;
    return verdict;
  }

  StartVerdict verdict;
  verdict.device = device;
  verdict.destination_root = destination->folder;
  verdict.destination_name = destination->display_name;
  const auto admit = [&](AdmissionGrounds grounds) {
    verdict.admitted = grounds;
    if (version >= 12) verdict.answer = tc::IncomingApproval{true, false, std::string(kAllowed)};
    return std::move(verdict);
  };

  // A job that completed here is answered again only as itself, and never takes data: nothing is
  // left for the user to approve.
  if (const auto completed = completed_receive(state, start.job_id, device.id)) {
    if (!same_completed_job(*completed, start, destination->folder)) {
      StartVerdict refusal = version >= 12 ? refused(version, std::string(ALREADY_FINISHED))
                                           : refused_blocked(preflight::blocked(ALREADY_FINISHED));
      refusal.device = device;
      return refusal;
    }
    return admit({.finished_before = true});
  }
  if (device.incoming_policy == models::IncomingPolicy::AlwaysAllow) return admit({});

  auto decision = approvals::evaluate(state, events, device, start, destination->display_name);
  if (!decision) return decision.take_error();
  using Kind = approvals::IncomingDecision::Kind;
  if (decision->kind == Kind::allowed) return admit({.by_acceptance = true});
  const bool pending = decision->kind == Kind::pending;
  verdict.answer = tc::IncomingApproval{false, pending, decision->message};
  verdict.ending = pending ? scheduler::retryable_error(decision->message) : decision->message;
  verdict.write_error_wins = true;
  return verdict;
}

Result<ManifestVerdict> admit_manifest(
    const state::KeelwayState& state, EventSink& events, const AdmissionGrounds& grounds,
    const models::PairedDevice& peer, const models::TransferStart& start,
    std::string_view destination_name, const ReceiveCheckpoint& checkpoint,
    const preflight::ApprovedManifest& approved, std::string_view manifest_digest) {
  // The checkpoint, as prepared, says whether the job finished here: also when another session
  // completed it after this one was let in.
  if (checkpoint.completed_at) {
    if (checkpoint.manifest_digest != manifest_digest || !all_committed(checkpoint, approved)) {
      return fail(preflight::blocked(ALREADY_FINISHED));
    }
    return ManifestVerdict::already_complete;
  }
  // Let in without asking as a finished job, which it no longer is (its record was pruned
  // meanwhile): the next attempt is decided afresh.
  if (grounds.finished_before) return fail(scheduler::retryable_error(COMPLETED_RECORD_GONE));
  if (!grounds.by_acceptance) return ManifestVerdict::receive;
  auto covered =
      approvals::bind_manifest(state, events, peer, start, destination_name, manifest_digest);
  if (!covered) return covered.take_error();
  return *covered ? ManifestVerdict::receive : ManifestVerdict::ask_again;
}

void settle_admission(const state::KeelwayState& state, std::string_view peer_id,
                      std::string_view job_id, const Status& ended) {
  if (!ended) {
    const std::string_view text = ended.error().message;
    if (scheduler::is_retryable(text) || text.starts_with(preflight::kBlockedPrefix)) return;
  }
  // Kept in memory when the save fails, and saved with the next change.
  if (Status finished = approvals::finish(state, peer_id, job_id); !finished) {
    log::warn("transfer", "Could not save that an incoming transfer's approval was used: {}",
              finished.error().message);
  }
}

}  // namespace halcyonbay::transfer
