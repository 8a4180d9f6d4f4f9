#include "network/connection_services.hpp"

#include "destinations/receive_connection.hpp"
#include "scheduler/receive_connection.hpp"
#include "transfer/receive_connection.hpp"

namespace halcyonbay::network {

Result<bool> admit_pairing_attempt(const state::KeelwayState&, const asio::ip::address&) {
  return true;
}

asio::awaitable<Status> pairing_unavailable(asio::ip::tcp::socket&, asio::ip::tcp::endpoint,
                                            state::KeelwayState, EventSink&) {
  co_return fail("This device cannot accept pairing attempts yet.");
}

ConnectionServices ConnectionServices::standard() {
  ConnectionServices services;
  services.receive_transfer = transfer::receive_connection;
  services.receive_schedule = scheduler::receive_connection;
  services.receive_destination_request = destinations::receive_connection;
  services.allow_pairing_attempt = admit_pairing_attempt;
  services.pair_as_responder = pairing_unavailable;
  return services;
}

}  // namespace halcyonbay::network
