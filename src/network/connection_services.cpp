/*
 * Fills the dispatcher's table of services with the real handlers, so that the dispatcher depends
 * only on their signatures.
 */
#include "network/connection_services.hpp"

#include "destinations/receive_connection.hpp"
#include "network/attempt_limiter.hpp"
#include "network/pairing.hpp"
#include "scheduler/receive_connection.hpp"
#include "transfer/receiver/receive_connection.hpp"

namespace halcyonbay::network {

ConnectionServices ConnectionServices::standard() {
  // The deadlines keep their member defaults, for example 3 seconds for the tag.
  ConnectionServices services;
  services.receive_transfer = transfer::receive_connection;
  services.receive_schedule = scheduler::receive_connection;
  services.receive_destination_request = destinations::receive_connection;
  services.allow_pairing_attempt = network::allow_pairing_attempt;
  services.pair_as_responder = network::pair_as_responder;
  return services;
}

}  // namespace halcyonbay::network
