#include "network/sharing_session.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "network/completion.hpp"
#include "network/connection_dispatcher.hpp"
#include "network/connection_progress.hpp"
#include "network/peer_presence.hpp"
#include "network/session_slot.hpp"
#include "network/slot_replacement.hpp"
#include "platform/async/abandonable.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/serial.hpp"

namespace halcyonbay::network {

namespace {

using asio::ip::tcp;
using platform::host::Ipv4Address;

void emit_status(EventSink& events, const safety::NetworkStatus& status) {
  (void)events.emit(models::event_name::NetworkStatusChanged, models::codec::to_json(status));
}

asio::awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer,
                                       state::KeelwayState state, EventSink& events,
                                       ConnectionServices services) {
  auto& safety = state->network_safety;
  auto result = co_await safety.guard(
      handle_connection(std::move(socket), peer, state, events, std::move(services)));
  if (!result) log::warn("network", "Incoming connection ended: {}", result.error().message);
}

// One running session. Everything it owns is touched only on its strand.
class SharingSession : public std::enable_shared_from_this<SharingSession> {
 public:
  SharingSession(asio::any_io_executor base, tcp::acceptor acceptor, state::KeelwayState state,
                 EventSink& events, SessionServices services, DiscoveryHandle discovery,
                 std::uint64_t generation)
      : base_(std::move(base)),
        strand_(asio::make_strand(base_)),
        acceptor_(std::move(acceptor)),
        state_(std::move(state)),
        events_(events),
        services_(std::move(services)),
        discovery_(std::move(discovery)),
        generation_(generation),
        completion_(std::make_shared<detail::Completion>()) {}

  detail::SessionTaskHandle handle() const { return completion_; }

  void start() {
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->run(); }, asio::detached);
  }

 private:
  struct Connection {
    explicit Connection(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal abort;
    tcp::endpoint peer;  // its address is what the connection's share is counted under
  };

  asio::awaitable<void> run() {
    baseline_ = current_addresses();
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
    asio::steady_timer ticker(strand_);
    // The first tick is at once.
    while (!should_stop()) {
      report_presence();
      ticker.expires_after(services_.supervision_interval);
      co_await ticker.async_wait(asio::use_awaitable);
    }
    co_await stop();
    completion_->finish();
  }

  std::vector<Ipv4Address> current_addresses() const {
    auto listed = services_.addresses();
    if (!listed) return {};
    return platform::host::address_set(std::move(*listed));
  }

  bool should_stop() {
    auto& safety = state_->network_safety;
    if (!safety.enabled()) return true;
    if (safety.status().generation != generation_) return true;
    const auto current = current_addresses();
    // An interface that is down for a moment does not end the session.
    if (current.empty() || current == baseline_) return false;
    safety.disable(safety::REASON_ADDRESSES_CHANGED);
    return true;
  }

  // A device that connects or whose moment after its last connection passes is online or
  // offline from then on: the page hears of it at the next tick.
  void report_presence() {
    auto connected = connected_devices(state_);
    if (connected == reported_presence_) return;
    reported_presence_ = std::move(connected);
    (void)events_.emit(models::event_name::DevicesChanged, "null");
  }

  // With every slot taken, the connection a newcomer from `newcomer` replaces, if any.
  std::optional<std::uint64_t> replaceable(const asio::ip::address& newcomer) {
    const auto progress = connection_progress(state_);
    std::vector<SlotHolder> holders;
    holders.reserve(connections_.size());
    for (const auto& [id, connection] : connections_) {
      SlotHolder& holder = holders.emplace_back();
      holder.id = id;
      holder.address = connection->peer.address();
      if (auto noted = progress.find(connection->peer); noted != progress.end())
        holder.proven = noted->second.proven;
      if (holder.proven) debts_.forgive(holder.address);
    }
    return slot_to_replace(holders, newcomer, debts_, SlotClock::now());
  }

  // Takes a connection out of the count at once and aborts it; it is awaited until it has ended.
  void replace(std::uint64_t id) {
    auto node = connections_.extract(id);
    let_go(*node.mapped());
    log::info("network", "Closed a connection from {} that had proven nothing, to make room",
              node.mapped()->peer.address().to_string());
    auto connection = node.mapped();
    closing_.insert(std::move(node));
    asio::post(connection->strand,
               [connection] { connection->abort.emit(asio::cancellation_type::terminal); });
  }

  // A connection gives its slot up: its address owes for it unless it proved something.
  void let_go(const Connection& connection) {
    release_share(connection.peer.address());
    const auto last = close_progress(state_, connection.peer);
    if (last && last->proven) {
      debts_.forgive(connection.peer.address());
    } else {
      debts_.charge(connection.peer.address(), SlotClock::now());
    }
  }

  void release_share(const asio::ip::address& address) {
    auto held = held_by_address_.find(address);
    if (held != held_by_address_.end() && --held->second == 0) held_by_address_.erase(held);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto connection = std::make_shared<Connection>(asio::make_strand(base_));
      std::error_code error;
      tcp::socket socket = co_await acceptor_.async_accept(
          connection->strand, asio::redirect_error(asio::use_awaitable, error));
      if (!acceptor_.is_open()) co_return;  // the stop sequence closed it
      if (error) {
        log::warn("network", "Accept failed: {}", error.message());
        // A persistent failure (out of descriptors) must not spin the session's thread.
        asio::steady_timer pause(strand_, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        continue;
      }
      tcp::endpoint peer = socket.remote_endpoint(error);
      if (error) continue;
      // Refused connections are closed at once, without a byte either way. One address holds a
      // few slots at most, so a device that keeps connections open or redials never locks out
      // the others, nor a pairing; and when every slot is taken, connections that have proven
      // nothing give way to newcomers whose address has cost no more than theirs, so that many
      // addresses cannot do it either, nor push out a device on its way in.
      const auto held = held_by_address_.find(peer.address());
      bool admitted =
          state_->network_safety.enabled() &&
          (held == held_by_address_.end() || held->second < services_.max_connections_per_address);
      if (admitted && connections_.size() >= services_.max_connections) {
        const std::optional<std::uint64_t> replaced = replaceable(peer.address());
        if (replaced) replace(*replaced);
        admitted = replaced.has_value();
      }
      if (!admitted) {
        socket.close(error);
        continue;
      }
      ++held_by_address_[peer.address()];
      open_progress(state_, peer);
      connection->peer = peer;
      const std::uint64_t id = next_connection_++;
      connections_.emplace(id, connection);
      asio::co_spawn(
          connection->strand,
          serve_connection(std::move(socket), peer, state_, events_, services_.connections),
          asio::bind_cancellation_slot(
              connection->abort.slot(), [self = shared_from_this(), id](std::exception_ptr) {
                asio::post(self->strand_, [self, id] { self->connection_ended(id); });
              }));
    }
  }

  void connection_ended(std::uint64_t id) {
    if (closing_.erase(id) == 0) {
      auto ended = connections_.find(id);
      if (ended == connections_.end()) return;
      let_go(*ended->second);
      connections_.erase(ended);
    }
    if (stopping_ && connections_.empty() && closing_.empty()) connections_ended_.notify_one();
  }

  asio::awaitable<void> stop() {
    auto& safety = state_->network_safety;
    // Nothing new arrives from here on.
    std::error_code ignored;
    acceptor_.close(ignored);
    // Still this session's status: nobody turned it off, so it ran out.
    if (safety.status().generation == generation_) safety.disable(safety::REASON_EXPIRED);

    // The status is off, so guarded work everywhere has ended or is ending; abort what remains.
    stopping_ = true;
    for (auto& [id, connection] : connections_) {
      asio::post(connection->strand, [connection = connection] {
        connection->abort.emit(asio::cancellation_type::terminal);
      });
    }
    while (!connections_.empty() || !closing_.empty())
      co_await connections_ended_.wait();

    // A DNS-SD daemon that does not answer holds up the stop by 3 seconds at most; its shutdown
    // finishes on its own thread.
    if (discovery_.shut_down) {
      auto shut_down = std::move(discovery_.shut_down);
      (void)co_await platform::async::with_deadline(
          platform::async::run_abandonable(std::move(shut_down)),
          services_.discovery_shutdown_limit);
    }

    // A poisoned lock skips its own step only.
    (void)state_->listen_port.with_write([](std::uint16_t& port) { port = 0; });
    services_.power_tick(state_, false);
    // Only now that the status is off: a browse that outlived the shutdown above decides under
    // this lock whether its session is still on, so it lists nothing after this clear.
    (void)state_->discovered_devices.with_write([](auto& devices) { devices.clear(); });
    forget_presence(state_);
    (void)state_->pairing_code.with_write([](auto& code) { code.reset(); });
    (void)state_->pending_pairings.with_write([](auto& pending) { pending.clear(); });
    (void)services_.pause_incoming_for_safety(state_, events_);

    // Last, when what they report is final.
    emit_status(events_, safety.status());
    (void)events_.emit(models::event_name::DevicesChanged, "null");
  }

  asio::any_io_executor base_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  state::KeelwayState state_;
  EventSink& events_;
  SessionServices services_;
  DiscoveryHandle discovery_;
  const std::uint64_t generation_;
  std::vector<Ipv4Address> baseline_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // oldest first
  // Replaced to make room, aborted and not yet ended; they hold no slot.
  std::map<std::uint64_t, std::shared_ptr<Connection>> closing_;
  std::map<asio::ip::address, std::size_t> held_by_address_;
  SlotDebts debts_;  // what connections that ended without proving anything left on their address
  std::set<std::string> reported_presence_;
  std::uint64_t next_connection_ = 0;
  bool stopping_ = false;
  platform::async::Notify connections_ended_;
  std::shared_ptr<detail::Completion> completion_;
};

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  std::error_code error;
  const tcp::endpoint all_ipv4(asio::ip::address_v4::any(), port);
  acceptor.open(all_ipv4.protocol(), error);
  // The connections of the last session on this port may linger in TIME_WAIT.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(all_ipv4, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(error.message());
  return acceptor;
}

// Paired devices dial the port they last reached this device on; without discovery nothing
// tells them of another. So the last session's port is taken again while it is free.
Result<tcp::acceptor> bind_session_listener(const state::KeelwayState& state,
                                            const asio::any_io_executor& executor) {
  auto last = state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.last_listen_port; });
  if (last && *last != 0) {
    if (auto again = bind_listener(executor, *last)) return again;
  }
  return bind_listener(executor, 0);
}

// Keeps the session's port for the next one, also across a restart. Only a hint for later: a
// save that fails is logged, and the port stays in memory.
void remember_port(const state::KeelwayState& state, std::uint16_t port) {
  auto changed = state->persisted.with_write([&](state::PersistedState& persisted) {
    return std::exchange(persisted.last_listen_port, port) != port;
  });
  if (!changed || !*changed) return;
  if (Status saved = state.persist(); !saved) {
    log::warn("network", "Could not save the listening port: {}", saved.error().message);
  }
}

bool valid_duration(std::uint16_t minutes) {
  return minutes == 60 || minutes == 240 || minutes == 480;
}

}  // namespace

asio::awaitable<Result<safety::NetworkStatus>> set_sharing(state::KeelwayState state,
                                                           EventSink& events, bool enabled,
                                                           std::uint16_t minutes,
                                                           SessionServices services) {
  auto& safety = state->network_safety;
  // Held to the end: starts and stops never overlap.
  auto slot = co_await safety.session_slot().lock();
  // A running session is neither restarted nor extended.
  if (enabled && safety.enabled()) co_return safety.status();

  safety.disable(safety::REASON_TURNED_OFF);
  if (auto earlier = detail::take_session_task(state)) co_await earlier->wait();

  if (!enabled) {
    services.power_tick(state, false);
    state->state_saved.notify_one();
    emit_status(events, safety.status());
    co_return safety.status();
  }
  if (!valid_duration(minutes)) co_return fail("Choose a 1, 4, or 8 hour sharing session");

  const auto caller = co_await asio::this_coro::executor;
  const auto base = platform::async::unstranded(caller);
  auto listener = bind_session_listener(state, base);
  if (!listener) co_return listener.take_error();
  std::error_code error;
  const std::uint16_t port = listener->local_endpoint(error).port();
  if (error) co_return fail(error.message());
  remember_port(state, port);
  if (auto stored = state->listen_port.with_write([&](std::uint16_t& p) { p = port; }); !stored) {
    co_return stored.take_error();
  }

  auto session_status = services.enable(safety, minutes);
  if (!session_status) {
    (void)state->listen_port.with_write([](std::uint16_t& p) { p = 0; });
    co_return session_status.take_error();
  }
  services.power_tick(state, true);
  // Wakes the schedule run loop: queued network work may run now.
  state->state_saved.notify_one();

  auto discovery = services.start_discovery(state, events, port, session_status->generation, base);
  if (!discovery) {
    safety.disable(safety::REASON_DISCOVERY_FAILED);
    services.power_tick(state, false);
    auto reset = state->listen_port.with_write([](std::uint16_t& p) { p = 0; });
    if (!reset) co_return reset.take_error();
    co_return discovery.take_error();
  }
  if (discovery->daemon_absent) safety.mark_discovery_unavailable(session_status->generation);

  auto session = std::make_shared<SharingSession>(base, std::move(*listener), state, events,
                                                  std::move(services), std::move(*discovery),
                                                  session_status->generation);
  detail::put_session_task(state, session->handle());
  session->start();

  emit_status(events, safety.status());
  co_return safety.status();
}

}  // namespace halcyonbay::network
