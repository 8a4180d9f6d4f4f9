#include "transfer/receiver/receive_connection.hpp"

#include <asio/this_coro.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "cancellations/incoming.hpp"
#include "common/format.hpp"
#include "models/transfer_record.hpp"
#include "platform/async/deadline.hpp"
#include "platform/crypto/uuid.hpp"
#include "power/transfer_lease.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/authenticated_session.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/receiver/read_rename_inventory.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_revocation.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

namespace {

constexpr std::chrono::seconds kHandshakeDeadline{12};
constexpr std::size_t kMaxJobIdBytes = 128;

// Writes a refusal and ends with its text, whatever the write says.
asio::awaitable<Status> refuse(TransferConnection& connection, models::TransferControl refusal,
                               std::string text) {
  (void)co_await write_control(connection, refusal);
  co_return fail(std::move(text));
}

// Whether the job id already names an entry the sender must never reach: this device's own, or
// another peer's mirror.
Result<bool> id_taken(const state::KeelwayState& state, std::string_view job_id,
                      std::string_view peer_id) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    return scheduler::find_any(persisted, job_id) != nullptr &&
           scheduler::find_mirror(persisted, job_id, peer_id) == nullptr;
  });
}

struct Session {
  platform::async::Runtime& runtime;
  TransferConnection& connection;
  state::KeelwayState state;
  EventSink& events;
  models::TransferStart start;
  models::PairedDevice peer;
  ReceiveSlot slot;
  power::TransferLease provisional;
};

// A receive the admission let in: the sender hears so, then the renames are read, then the files.
asio::awaitable<Status> receive_allowed(Session& session, StartVerdict& verdict) {
  auto& start = session.start;
  // Let in, it still waits while its device, or all devices together, hold what they may: told
  // so before it sends anything large. An older sender has no word for "later" and only finds the
  // connection gone.
  auto busy = session.slot.busy();
  if (!busy) co_return busy.take_error();
  if (*busy) {
    const std::string text(**busy);
    if (start.protocol_version >= 12) {
      const models::TransferControl later = tc::IncomingApproval{false, true, text};
      HB_CO_TRY(co_await write_control(session.connection, later));
    }
    co_return fail(scheduler::retryable_error(text));
  }
  if (verdict.answer) HB_CO_TRY(co_await write_control(session.connection, *verdict.answer));
  // Only now is the rename list read: a refused sender cannot make this side hold it.
  if (start.protocol_version >= 11) {
    auto reading = read_rename_inventory(session.connection, start.rename_count, session.slot);
    auto renames_unless =
        co_await while_device_admits(session.state, session.peer.id, std::move(reading));
    // Nothing is received yet: the sender is refused as a new attempt would be.
    if (auto* standing = std::get_if<DeviceStanding>(&renames_unless)) {
      std::string text(refusal_of(*standing));
      const models::TransferControl refusal = tc::PreflightBlocked{text};
      co_return co_await refuse(session.connection, refusal, std::move(text));
    }
    auto& renames = std::get<0>(renames_unless);
    if (!renames) {
      Error error = renames.take_error();
      if (ended_for_room(error.message)) {
        (void)co_await write_retry_later(session.connection, error.message);
      }
      co_return error;
    }
    start.renames = std::move(*renames);
  }
  // The start moves on: the session keeps nothing of its renames.
  AdmittedReceive admitted{.runtime = session.runtime,
                           .connection = session.connection,
                           .state = session.state,
                           .events = session.events,
                           .start = std::move(start),
                           .peer = std::move(verdict.device),
                           .slot = session.slot,
                           .destination_root = std::move(verdict.destination_root),
                           .destination_name = std::move(verdict.destination_name),
                           .services = ReceiveServices::standard(),
                           .grounds = *verdict.admitted};
  co_return co_await receive_admitted(std::move(admitted));
}

// The admission's decision, then the receive itself.
asio::awaitable<Status> session_body(Session& session) {
  // From here the keep-awake lease is the job's own.
  const std::string job_id = session.start.job_id;
  power::TransferLease lease =
      power::begin(session.state->power_manager, job_id, models::transfer_direction::Received);
  if (session.state->power_manager) {
    session.state->power_manager->progress(job_id, models::transfer_direction::Received,
                                           "Checking");
  }
  session.provisional = power::TransferLease();

  auto verdict = admit_start(session.state, session.events, session.peer.id, session.start);
  if (!verdict) co_return verdict.take_error();
  if (!verdict->admitted) {
    if (session.start.protocol_version == 11 && verdict->answer) {
      (void)co_await skip_rename_inventory(session.connection, session.start.rename_count);
    }
    if (verdict->answer) {
      Status told = co_await write_control(session.connection, *verdict->answer);
      if (!told && verdict->write_error_wins) co_return told;
    }
    co_return fail(std::move(verdict->ending));
  }
  Status ended = co_await receive_allowed(session, *verdict);
  settle_admission(session.state, session.peer.id, job_id, ended);
  co_return ended;
}

// Ends the session body as soon as the sender's cancellation receipt for the job is recorded,
// wherever the body waits; a job already cancelled never starts.
asio::awaitable<Status> guarded(Session& session) {
  std::string peer_id = session.peer.id;
  std::string job_id = session.start.job_id;
  auto body = session_body(session);
  co_return co_await cancellations::guard_incoming(session.state, std::move(peer_id),
                                                   std::move(job_id), std::move(body));
}

}  // namespace

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer_address,
                                           state::KeelwayState state, EventSink& events) {
  auto executor = co_await asio::this_coro::executor;
  platform::async::Runtime* runtime = platform::async::Runtime::of(executor);
  if (runtime == nullptr) co_return fail("Receiving needs the application's runtime");

  auto authenticated = co_await platform::async::with_deadline(
      authenticated_responder(stream, state, peer_address), kHandshakeDeadline,
      scheduler::retryable_error(HANDSHAKE_TIMEOUT));
  if (!authenticated) co_return authenticated.take_error();
  TransferConnection connection(std::move(stream), std::move(authenticated->transport));
  // Nothing is said to a device that holds its share of sessions already: it comes back later.
  auto slot = ReceiveSlot::take(state, authenticated->device.id);
  if (!slot) co_return slot.take_error();
  if (!*slot) co_return fail(scheduler::retryable_error(RECEIVER_BUSY));

  // Until the job is known, the machine is kept awake under an id of this session's own.
  auto provisional_id = platform::crypto::new_uuid_v4();
  if (!provisional_id) co_return provisional_id.take_error();
  Session session{
      *runtime,
      connection,
      state,
      events,
      {},
      std::move(authenticated->device),
      std::move(**slot),
      power::begin(state->power_manager, *provisional_id, models::transfer_direction::Received)};
  if (state->power_manager)
    state->power_manager->progress(*provisional_id, models::transfer_direction::Received,
                                   "Preparing");

  const models::TransferControl auth = tc::trusted_auth();
  HB_CO_TRY(co_await write_control(connection, auth));

  auto first = co_await read_control(connection);
  if (!first) co_return first.take_error();
  auto* start = std::get_if<models::TransferStart>(&*first);
  if (start == nullptr) co_return fail("The sender did not provide transfer details");
  session.start = std::move(*start);
  const std::uint16_t version = session.start.protocol_version;

  if (version < 6) {
    const std::string text =
        preflight::blocked("Update Halcyonbay to 0.5.0 or newer on the sending device.");
    const models::TransferControl refusal = tc::FileAck{false, text};
    co_return co_await refuse(connection, refusal, text);
  }
  // A job id names files, records and the journal: refused before anything is stored.
  if (session.start.job_id.empty() || session.start.job_id.size() > kMaxJobIdBytes) {
    const std::string text =
        preflight::blocked("The transfer's job ID must be 1 to 128 bytes long.");
    const models::TransferControl refusal = tc::PreflightBlocked{text};
    co_return co_await refuse(connection, refusal, text);
  }
  auto taken = id_taken(state, session.start.job_id, session.peer.id);
  if (!taken) co_return taken.take_error();
  if (*taken) {
    const std::string text = preflight::blocked(
        "That transfer ID already belongs to another transfer on the receiving device.");
    const models::TransferControl refusal = tc::PreflightBlocked{text};
    co_return co_await refuse(connection, refusal, text);
  }

  if (version <= 10 && session.start.rename_count != 0 &&
      session.start.rename_count != session.start.renames.size()) {
    co_return fail("The sender provided inconsistent destination-safe name details");
  }

  co_return co_await guarded(session);
}

}  // namespace halcyonbay::transfer
