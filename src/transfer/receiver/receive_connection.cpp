#include "transfer/receiver/receive_connection.hpp"

#include <asio/this_coro.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "approvals/approvals.hpp"
#include "cancellations/incoming.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "destinations/roots.hpp"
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
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

namespace {

constexpr std::string_view kReceived = models::transfer_direction::Received;
constexpr std::chrono::seconds kHandshakeDeadline{12};
constexpr std::size_t kMaxJobIdBytes = 128;

std::string blocked(std::string_view text) {
  return format("{}{}", preflight::kBlockedPrefix, text);
}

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

// Direction, destination and approval, then the receive itself.
asio::awaitable<Status> session_body(Session& session) {
  auto& start = session.start;
  auto& peer = session.peer;
  const std::uint16_t version = start.protocol_version;
  // From here the keep-awake lease is the job's own.
  power::TransferLease lease = power::begin(session.state->power_manager, start.job_id, kReceived);
  if (session.state->power_manager) {
    session.state->power_manager->progress(start.job_id, kReceived, "Checking");
  }
  session.provisional = power::TransferLease();

  if (peer.connection_mode == models::ConnectionMode::SendOnly) {
    if (Status recorded =
            approvals::record_direction_refusal(session.state, session.events, peer, start);
        !recorded) {
      log::warn("transfer", "Could not record a refused send-only transfer attempt: {}",
                recorded.error().message);
    }
    const std::string text(approvals::SEND_ONLY_REFUSAL);
    const models::TransferControl refusal =
        version >= 12 ? models::TransferControl(tc::IncomingApproval{false, false, text})
                      : models::TransferControl(tc::PreflightBlocked{text});
    co_return co_await refuse(session.connection, refusal, text);
  }

  // The approved folder (or subfolder) this peer may write into.
  auto root =
      destinations::approved_root(session.state, peer.id, start.destination_id.value_or("default"));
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
    if (scheduler::is_retryable(error.message)) co_return error;
    const models::TransferControl refusal = tc::PreflightBlocked{error.message};
    co_return co_await refuse(session.connection, refusal, std::move(error.message));
  }

  // A job that completed here before was approved then: a retry after a lost receipt is answered
  // without asking again, but only the job itself is. Anything else under its id is refused.
  const auto completed = completed_receive(session.state, start.job_id, peer.id);
  if (completed && !same_completed_job(*completed, start, destination->folder)) {
    const std::string text(ALREADY_FINISHED);
    if (version >= 12) {
      const models::TransferControl refusal = tc::IncomingApproval{false, false, text};
      co_return co_await refuse(session.connection, refusal, text);
    }
    const models::TransferControl refusal = tc::PreflightBlocked{blocked(text)};
    co_return co_await refuse(session.connection, refusal, blocked(text));
  }

  bool bind_approval = false;
  if (version >= 12) {
    approvals::IncomingDecision decision = approvals::IncomingDecision::allowed();
    if (!completed) {
      auto evaluated = approvals::evaluate(session.state, session.events, peer, start,
                                           destination->display_name);
      if (!evaluated) co_return evaluated.take_error();
      decision = std::move(*evaluated);
      bind_approval = peer.incoming_policy == models::IncomingPolicy::AskEveryTime;
    }
    using Kind = approvals::IncomingDecision::Kind;
    if (decision.kind != Kind::allowed) {
      const bool pending = decision.kind == Kind::pending;
      const models::TransferControl answer = tc::IncomingApproval{false, pending, decision.message};
      HB_CO_TRY(co_await write_control(session.connection, answer));
      co_return fail(pending ? scheduler::retryable_error(decision.message) : decision.message);
    }
    const models::TransferControl allowed =
        tc::IncomingApproval{true, false, "Incoming transfer allowed by the recipient"};
    HB_CO_TRY(co_await write_control(session.connection, allowed));
    auto renames = co_await read_rename_inventory(session.connection, start.rename_count);
    if (!renames) co_return renames.take_error();
    start.renames = std::move(*renames);
  } else if (peer.incoming_policy != models::IncomingPolicy::AlwaysAllow) {
    const std::string text = blocked(
        "Update Halcyonbay on the sending device before using recipient approval controls.");
    const models::TransferControl refusal = tc::PreflightBlocked{text};
    co_return co_await refuse(session.connection, refusal, text);
  }

  // The start moves on: the session keeps nothing of its renames.
  AdmittedReceive admitted{.runtime = session.runtime,
                           .connection = session.connection,
                           .state = session.state,
                           .events = session.events,
                           .start = std::move(start),
                           .peer = peer,
                           .destination_root = destination->folder,
                           .destination_name = destination->display_name,
                           .services = ReceiveServices::standard(),
                           .completed_before = completed.has_value(),
                           .bind_approval = bind_approval};
  co_return co_await receive_admitted(std::move(admitted));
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
  Session session{*runtime,
                  connection,
                  state,
                  events,
                  {},
                  std::move(authenticated->device),
                  std::move(**slot),
                  power::begin(state->power_manager, *provisional_id, kReceived)};
  if (state->power_manager) state->power_manager->progress(*provisional_id, kReceived, "Preparing");

  const models::TransferControl auth = tc::trusted_auth();
  HB_CO_TRY(co_await write_control(connection, auth));

  auto first = co_await read_control(connection);
  if (!first) co_return first.take_error();
  auto* start = std::get_if<models::TransferStart>(&*first);
  if (start == nullptr) co_return fail("The sender did not provide transfer details");
  session.start = std::move(*start);
  const std::uint16_t version = session.start.protocol_version;

  if (version < 6) {
    const std::string text = blocked("Update Halcyonbay to 0.5.0 or newer on the sending device.");
    const models::TransferControl refusal = tc::FileAck{false, text};
    co_return co_await refuse(connection, refusal, text);
  }
  // A job id names files, records and the journal: refused before anything is stored.
  if (session.start.job_id.empty() || session.start.job_id.size() > kMaxJobIdBytes) {
    const std::string text = blocked("The transfer's job ID must be 1 to 128 bytes long.");
    const models::TransferControl refusal = tc::PreflightBlocked{text};
    co_return co_await refuse(connection, refusal, text);
  }
  auto taken = id_taken(state, session.start.job_id, session.peer.id);
  if (!taken) co_return taken.take_error();
  if (*taken) {
    const std::string text =
        blocked("That transfer ID already belongs to another transfer on the receiving device.");
    const models::TransferControl refusal = tc::PreflightBlocked{text};
    co_return co_await refuse(connection, refusal, text);
  }

  if (version == 11) {
    auto renames = co_await read_rename_inventory(connection, session.start.rename_count);
    if (!renames) co_return renames.take_error();
    session.start.renames = std::move(*renames);
  } else if (version <= 10 && session.start.rename_count != 0 &&
             session.start.rename_count != session.start.renames.size()) {
    co_return fail("The sender provided inconsistent destination-safe name details");
  }

  co_return co_await guarded(session);
}

}  // namespace halcyonbay::transfer
