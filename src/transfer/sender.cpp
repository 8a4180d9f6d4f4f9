/*
 * Runs one send attempt in two stages over a single session: negotiation first, then the files,
 * using what negotiation settled.
 */
#include "transfer/sender.hpp"

#include <utility>

#include "transfer/send_files.hpp"
#include "transfer/send_negotiation.hpp"
#include "transfer/send_session.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Result<models::TransferResult>> send_inner(platform::async::Runtime& runtime,
                                                           EventSink& events,
                                                           state::KeelwayState state,
                                                           SendRequest request,
                                                           SendTimings timings) {
  // Owns the connection: it closes when this attempt ends, however it ends.
  SendSession session(runtime, events, std::move(state), std::move(request), timings);
  auto negotiated = co_await negotiate(session);
  if (!negotiated) co_return negotiated.take_error();
  // The session lives in this coroutine's frame and send_files keeps a reference to it, so the
  // result is awaited here; handing back the awaitable itself would end the session first.
  co_return co_await send_files(session, std::move(*negotiated));
}

}  // namespace halcyonbay::transfer
