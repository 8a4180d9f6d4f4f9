#include "transfer/sender/sender.hpp"

#include <utility>

#include "scheduler/markers.hpp"
#include "transfer/sender/send_files.hpp"
#include "transfer/sender/send_negotiation.hpp"
#include "transfer/sender/send_session.hpp"

namespace halcyonbay::transfer {

namespace {

// The receiver hears why the attempt ended before the connection closes, so that its record names
// the same cause: a source that changed, a source that cannot be read, an answer this side could
// not accept, and, to be tried again, a source's disk that stopped. It hears nothing of a broken
// or silent connection, which it meets on its own, nor of a cancel, which the per-file stage
// sends as Cancel.
asio::awaitable<Error> tell_receiver(SendSession& session, Error error) {
  if (!session.connected() || error.message == TRANSFER_CANCELLED) co_return error;
  if (session.source_stopped()) {
    const models::TransferControl notice = retry_notice(*session.source_stopped());
    (void)co_await session.write(notice);
  } else if (!scheduler::is_retryable(error.message)) {
    const models::TransferControl stopped =
        models::transfer_control::PreflightBlocked{error.message};
    (void)co_await session.write(stopped);
  }
  co_return error;
}

}  // namespace

asio::awaitable<Result<models::TransferResult>> send_inner(platform::async::Runtime& runtime,
                                                           EventSink& events,
                                                           state::KeelwayState state,
                                                           SendRequest request,
                                                           SendTimings timings) {
  // Owns the connection: it closes when this attempt ends, however it ends.
  SendSession session(runtime, events, std::move(state), std::move(request), timings);
  auto negotiated = co_await negotiate(session);
  if (!negotiated) co_return co_await tell_receiver(session, negotiated.take_error());
  auto sent = co_await send_files(session, std::move(*negotiated));
  if (!sent) co_return co_await tell_receiver(session, sent.take_error());
  co_return sent;
}

}  // namespace halcyonbay::transfer
