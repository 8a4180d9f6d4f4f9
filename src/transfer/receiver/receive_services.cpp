#include "transfer/receiver/receive_services.hpp"

#include "transfer/shared/save_reuse.hpp"

namespace halcyonbay::transfer {

ReceiveServices ReceiveServices::standard() {
  ReceiveServices services;
  services.save_reuse = transfer::save_reuse;
  return services;
}

}  // namespace halcyonbay::transfer
