#include "transfer/receive_services.hpp"

namespace halcyonbay::transfer {

ReceiveServices ReceiveServices::standard() {
  ReceiveServices services;
  // The reuse totals reach the sender's mirror once the sending side's store of them is in
  // place; until then the receipt and the history carry them.
  services.save_reuse = [](const state::KeelwayState&, std::string_view, models::ReuseStats,
                           std::optional<std::string_view>) -> Status { return {}; };
  return services;
}

}  // namespace halcyonbay::transfer
