/*
 * Tells paired devices about this device's schedule entries and cancellations, with a separate
 * short connection for each message. A message passes from `send_message`, which sets the time
 * limit, through the choice of address to `exchange_at`, which connects, writes the tag,
 * authenticates and only then sends. Entries are copied out under the read lock, so the lock is
 * not held during network work. When discovery finds a paired device, its waiting transfers are
 * woken first and its entries are announced afterwards in a background task.
 */
#include "scheduler/schedule_sync.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "network/connection_tag.hpp"
#include "network/frames.hpp"
#include "network/io_errors.hpp"
#include "network/peer_address.hpp"
#include "network/socket_address.hpp"
#include "platform/async/deadline.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::scheduler {

namespace {

using asio::ip::tcp;
using models::ScheduledTransfer;

// The view borrows the buffer without copying, so it must not outlive `bytes`.
std::string_view as_text(const platform::crypto::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Marks the failure as retryable. Only a bad address or a failed connect comes through here; later
// errors are passed on as they were received.
Error unreachable(std::string_view address, std::string_view reason) {
  return fail(retryable_error(format("Could not reach {}: {}", address, reason)));
}

// Returns a copy made under the read lock, so the caller can go on using the device across
// suspensions while the stored list changes.
Result<models::PairedDevice> paired_device(const state::KeelwayState& state,
                                           const std::string& peer_id) {
  return state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<models::PairedDevice> {
        auto peer = std::find_if(persisted.peers.begin(), persisted.peers.end(),
                                 [&](const auto& p) { return p.id == peer_id; });
        if (peer == persisted.peers.end()) {
          return fail("The paired destination is no longer available");
        }
        return *peer;
      });
}

// The cancelled id must come back as the acknowledgement.
asio::awaitable<Status> read_acknowledgement(tcp::socket& stream,
                                             platform::noise::Transport& transport,
                                             const std::string& cancelled_id) {
  auto answer = co_await network::read_encrypted(stream, transport);
  if (!answer) co_return answer.take_error();
  auto ack = models::codec::from_json<models::CancellationAck>(as_text(*answer));
  if (!ack) co_return fail(format("Invalid cancellation receipt: {}", ack.error().message));
  // A well-formed receipt for another id is still a failure; otherwise the caller would take this
  // cancellation as delivered.
  if (ack->id != cancelled_id) co_return fail("Cancellation receipt has the wrong transfer ID");
  co_return Status{};
}

// One exchange with the device at `address`: connect, tag, handshake, the message and, for a
// "Cancel", its acknowledgement.
asio::awaitable<Status> exchange_at(const state::KeelwayState& state,
                                    const models::PairedDevice& device, const std::string& address,
                                    const models::ScheduleMessage& message) {
  const auto endpoint = network::parse_socket_address(address);
  if (!endpoint) co_return unreachable(address, "the address is not an IP address with a port");
  // The early returns below need no clean-up, because the socket closes when it goes out of scope.
  tcp::socket stream(co_await asio::this_coro::executor);
  std::error_code error;
  co_await stream.async_connect(*endpoint, asio::redirect_error(asio::use_awaitable, error));
  // redirect_error delivers a cancelled connect as an ordinary error code. It has to be sorted out
  // before the next check, which would report it as an unreachable device.
  network::detail::rethrow_if_cancelled(error);
  if (error) co_return unreachable(address, error.message());

  // Goes out before the handshake, so it is not covered by the session's encryption.
  if (Status tagged = co_await network::write_tag(stream, network::SCHEDULE_TAG); !tagged) {
    co_return tagged;
  }
  auto authenticated = co_await transfer::authenticated_initiator(stream, state, device);
  if (!authenticated) co_return authenticated.take_error();
  platform::noise::Transport& transport = authenticated->transport;
  // Only after the handshake is the address known to belong to this device, so it must not be
  // promoted earlier. If that fails, the message is not sent.
  if (Status promoted = network::promote_peer_address(state, device.id, address); !promoted) {
    co_return promoted;
  }
  const std::string json = models::codec::to_json(message);
  if (Status written =
          co_await network::write_encrypted(stream, transport, platform::crypto::as_bytes(json));
      !written) {
    co_return written;
  }
  // Only a "Cancel" waits for an answer. Any other message counts as sent once it is written,
  // which does not prove that the peer has processed it.
  if (const auto* cancel = std::get_if<models::schedule_message::Cancel>(&message)) {
    if (Status acknowledged = co_await read_acknowledgement(stream, transport, cancel->id);
        !acknowledged) {
      co_return acknowledged;
    }
  }
  // The exchange has already succeeded, so errors in closing are collected in `error` and ignored.
  stream.shutdown(tcp::socket::shutdown_both, error);
  stream.close(error);
  co_return Status{};
}

asio::awaitable<void> sync_after_discovery(state::KeelwayState state, std::string device_id) {
  // Cancellations go out through their own loop, so it is woken as well, before the entries are
  // announced one after another.
  state->cancellation_wakeup.notify_one();
  co_await sync_with_peer(std::move(state), std::move(device_id));
}

}  // namespace

// Saved progress, the attempt count and the peer id are not copied into the notice. The remote
// destination fields lose their "remote", since for the receiver they name a place of its own.
models::ScheduleNotice notice_message(const ScheduledTransfer& entry) {
  models::ScheduleNotice notice;
  notice.id = entry.id;
  notice.source_name = entry.source_name;
  notice.file_count = entry.file_count;
  notice.total_bytes = entry.total_bytes;
  notice.due_at = entry.due_at;
  notice.created_at = entry.created_at;
  notice.status = entry.status;
  notice.detail = entry.detail;
  notice.destination_id = entry.remote_destination_id;
  notice.destination_name = entry.remote_destination_name;
  notice.destination_path = entry.remote_destination_path;
  return notice;
}

asio::awaitable<Status> send_message_enabled(state::KeelwayState state, ScheduledTransfer entry,
                                             models::ScheduleMessage message) {
  if (!entry.peer_id) co_return fail("Scheduled peer is missing");
  auto device = paired_device(state, *entry.peer_id);
  if (!device) co_return device.take_error();

  std::optional<Status> result;
  // Addresses are tried in order, and only a changed identity leads on to the next. If the first
  // answers with another key, the second is tried; if the first cannot be reached, the loop ends
  // with that error.
  for (const std::string& address : network::dial_addresses(state, *device)) {
    result = co_await exchange_at(state, *device, address, message);
    // Another key at an address only discovery vouched for says nothing about the paired device;
    // the stored address gets the last word.
    if (*result || result->error().message != transfer::IDENTITY_CHANGED_MESSAGE) break;
  }
  co_return std::move(*result);
}

asio::awaitable<Status> send_message(state::KeelwayState state, ScheduledTransfer entry,
                                     models::ScheduleMessage message,
                                     std::chrono::steady_clock::duration limit) {
  // An awaitable does not run until it is awaited, so nothing is dialled before the deadline and
  // the guard are in place.
  auto exchange = send_message_enabled(state, std::move(entry), std::move(message));
  // The limit covers the whole send, all addresses together, and running out of it is a retryable
  // error.
  auto bounded = platform::async::with_deadline(std::move(exchange), limit,
                                                retryable_error("Schedule connection timed out"));
  co_return co_await state->network_safety.guard(std::move(bounded));
}

asio::awaitable<Status> send_notice(state::KeelwayState state, ScheduledTransfer entry) {
  // Built before the call, because `entry` is moved away in the next statement.
  models::ScheduleMessage upsert = notice_message(entry);
  co_return co_await send_message(std::move(state), std::move(entry), std::move(upsert));
}

asio::awaitable<void> announce_new_entry(state::KeelwayState state, EventSink& events,
                                         ScheduledTransfer entry) {
  Status sent = co_await send_notice(std::move(state), std::move(entry));
  if (sent) {
    emit_changed(events);
  } else {
    // Not passed on as an error: the entry is already stored, and sync_with_peer can announce it
    // when the device is discovered.
    log::info(LOG_TARGET, "Schedule will sync when the paired device is online: {}",
              sent.error().message);
  }
}

asio::awaitable<void> sync_with_peer(state::KeelwayState state, std::string device_id) {
  // The entries are copies, so each is announced as it stood at this moment, even if it changes
  // while earlier ones are being sent.
  auto entries = state->persisted.with_read([&](const state::PersistedState& persisted) {
    return entries_to_announce(persisted, device_id);
  });
  if (!entries) co_return;
  for (ScheduledTransfer& entry : *entries) {
    // Kept for the log line, because the entry itself is moved into the send.
    const std::string id = entry.id;
    Status sent = co_await send_notice(state, std::move(entry));
    if (!sent) {
      log::info(LOG_TARGET, "Could not synchronize schedule {} yet: {}", id, sent.error().message);
      // The remaining entries go to the same device, so the first failure ends the round. If the
      // second of three fails, the third is not tried; the next call builds the list afresh.
      co_return;
    }
  }
}

network::PairedDeviceFound paired_device_found(asio::any_io_executor background,
                                               state::KeelwayState state, EventSink& events) {
  // The callback keeps its own handle on the state but only a reference to `events`, which must
  // therefore outlive it.
  return [background = std::move(background), state = std::move(state),
          &events](const std::string& device_id) {
    // A failure here is only logged, so the device still gets its announcements.
    if (Status woken = wake_peer(events, state, device_id); !woken) {
      log::error(LOG_TARGET, "Could not wake transfers waiting for {}: {}", device_id,
                 woken.error().message);
    }
    // Returns without waiting for the sync. `state` and the id are copied into the task, because
    // the callback can be called again and the id's reference may end with this call.
    asio::co_spawn(asio::make_strand(background), sync_after_discovery(state, device_id),
                   asio::detached);
  };
}

}  // namespace halcyonbay::scheduler
