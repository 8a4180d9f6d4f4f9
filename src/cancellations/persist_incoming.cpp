// Recording a sender's cancellation receipt, answering it, and stopping a receive it concerns.

#include <algorithm>

#include "cancellations/incoming.hpp"
#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/schedule_messages.hpp"
#include "models/transfer_record.hpp"
#include "network/frames.hpp"
#include "platform/crypto/uuid.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::cancellations {

namespace {

namespace status = models::schedule_status;
namespace outcome = models::transfer_outcome;
using models::ScheduledTransfer;
using models::TransferRecord;

const TransferRecord* received_record(const state::PersistedState& persisted,
                                      std::string_view job_id, const models::PairedDevice& sender,
                                      std::optional<std::string_view> with_outcome) {
  auto it = std::find_if(persisted.history.begin(), persisted.history.end(), [&](const auto& r) {
    return r.job_id == job_id && models::received_from(r, sender.id, sender.display_name) &&
           (!with_outcome || r.outcome == *with_outcome);
  });
  return it == persisted.history.end() ? nullptr : &*it;
}

bool declined_here(const state::PersistedState& persisted, const models::PairedDevice& sender,
                   std::string_view job_id) {
  const auto& requests = persisted.incoming_transfer_requests;
  if (std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.peer_id == sender.id && request.job_id == job_id &&
               request.status == models::request_status::Declined;
      })) {
    return true;
  }
  const ScheduledTransfer* mirror = scheduler::find_mirror(persisted, job_id, sender.id);
  if (mirror != nullptr && mirror->status == status::Declined) return true;
  return received_record(persisted, job_id, sender, outcome::Declined) != nullptr;
}

TransferRecord cancelled_record(const ScheduledTransfer& mirror, const models::PairedDevice& sender,
                                std::int64_t now) {
  TransferRecord record;
  if (auto id = platform::crypto::new_uuid_v4()) record.record_id = std::move(*id);
  record.reused = mirror.reused;
  record.job_id = mirror.id;
  record.direction = std::string(models::transfer_direction::Received);
  record.source_name = mirror.source_name;
  record.peer_name = sender.display_name;
  record.peer_id = sender.id;
  record.local_path = mirror.destination;
  record.bytes_transferred = mirror.transferred_bytes;
  record.files_transferred = mirror.transferred_files;
  record.planned_bytes = mirror.total_bytes;
  record.planned_files = mirror.file_count;
  record.outcome = std::string(outcome::Cancelled);
  record.detail = mirror.detail;
  record.finished_at = mirror.finished_at.value_or(now);
  record.scheduled = mirror.kind != models::transfer_kind::Queued;
  return record;
}

}  // namespace

void apply_incoming(state::PersistedState& persisted, const models::PairedDevice& sender,
                    std::string_view job_id, std::int64_t now) {
  const bool declined = declined_here(persisted, sender, job_id);
  persisted.incoming_cancellations.insert({sender.id, std::string(job_id)});
  // Receipts of devices no longer paired go, and of each sender only the newest are kept.
  persisted.incoming_cancellations.retain(
      [&](std::string_view peer_id) {
        return std::any_of(persisted.peers.begin(), persisted.peers.end(),
                           [&](const auto& peer) { return peer.id == peer_id; });
      },
      RECEIPTS_PER_PEER);
  std::erase_if(persisted.incoming_transfer_requests, [&](const auto& request) {
    return request.peer_id == sender.id && request.job_id == job_id;
  });

  ScheduledTransfer* mirror = scheduler::find_mirror(persisted, job_id, sender.id);
  if (mirror == nullptr) return;
  if (declined) {
    mirror->status = std::string(status::Declined);
    mirror->transferred_bytes = 0;
    mirror->transferred_files = 0;
    mirror->detail = "Declined by this device before transfer. No file payload was received.";
    return;
  }
  if (mirror->status == status::Failed || mirror->status == status::Completed) return;
  if (const TransferRecord* completed =
          received_record(persisted, job_id, sender, outcome::Completed)) {
    // The transfer finished before the receipt arrived.
    mirror->status = std::string(status::Completed);
    mirror->detail = completed->detail;
    mirror->finished_at = completed->finished_at;
    mirror->transferred_bytes = completed->bytes_transferred;
    mirror->transferred_files = completed->files_transferred;
    return;
  }
  if (mirror->status != status::Cancelled) {
    mirror->status = std::string(status::Cancelled);
    mirror->detail =
        format("Cancelled by {}. Received files and saved partial data were left untouched.",
               sender.display_name);
    mirror->finished_at = now;
  }
  if (received_record(persisted, job_id, sender, std::nullopt) == nullptr) {
    state::keep_history_record(persisted, cancelled_record(*mirror, sender, now));
  }
  // The mirror counts among the sender's finished entries now.
  state::prune_schedules(persisted);
}

Status persist_incoming(const state::KeelwayState& state, const models::PairedDevice& sender,
                        std::string_view job_id) {
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    const std::int64_t now = state::now_unix();
    if (!scheduler::valid_peer_job_id(job_id)) return fail("Invalid cancellation transfer ID");
    apply_incoming(persisted, sender, job_id, now);
    return {};
  }));
  HB_TRY(state.persist());
  state->cancellation_watch.notify();
  return {};
}

asio::awaitable<Status> receive(state::KeelwayState state, EventSink& events,
                                models::PairedDevice sender, std::string job_id,
                                asio::ip::tcp::socket& stream,
                                platform::noise::Transport& transport) {
  if (Status recorded = persist_incoming(state, sender, job_id); !recorded) co_return recorded;
  scheduler::emit_changed(events);
  const std::string ack = models::codec::to_json(models::CancellationAck{std::move(job_id)});
  co_return co_await network::write_encrypted(stream, transport, platform::crypto::as_bytes(ack));
}

namespace detail {

Result<bool> cancelled_now(const state::KeelwayState& state, std::string_view peer_id,
                           std::string_view job_id) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    return is_cancelled(persisted, peer_id, job_id);
  });
}

asio::awaitable<Status> until_cancelled(state::KeelwayState state, std::string peer_id,
                                        std::string job_id,
                                        platform::async::Watch::Receiver receiver) {
  auto cancelled = [&]() -> std::optional<Status> {
    auto now = cancelled_now(state, peer_id, job_id);
    if (!now) return Status(now.take_error());
    if (*now) return Status(fail(std::string(CANCELLED_BY_SENDER)));
    return std::nullopt;
  };
  co_return co_await platform::async::first_change_where(std::move(receiver), cancelled);
}

}  // namespace detail

}  // namespace halcyonbay::cancellations
