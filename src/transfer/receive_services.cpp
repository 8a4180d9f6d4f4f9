/*
 * Builds the standard set of receive services, pointing save_reuse at the transfer namespace's
 * function.
 */
#include "transfer/receive_services.hpp"

#include "transfer/save_reuse.hpp"

namespace halcyonbay::transfer {

ReceiveServices ReceiveServices::standard() {
  ReceiveServices services;
  services.save_reuse = transfer::save_reuse;
  return services;
}

}  // namespace halcyonbay::transfer
