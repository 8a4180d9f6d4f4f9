/*
 * Reads and writes the encrypted messages of one connection, whose state sits in the shared Parts.
 * A read first returns a message left by put_back, then turns to the frame reader. The bounded
 * writes end in write_messages_unless, which sends what the stream takes at once and races the
 * remainder against another coroutine; if that one wins, the cut flag makes later writes fail.
 */
#include "transfer/connection/transfer_connection.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>

#include "network/frames.hpp"
#include "platform/async/first_of.hpp"

namespace halcyonbay::transfer {

TransferConnection::TransferConnection(asio::ip::tcp::socket stream,
                                       platform::noise::Transport transport)
    : parts_(std::make_unique<Parts>(std::move(stream), std::move(transport))) {}

asio::awaitable<Result<platform::crypto::ByteView>> TransferConnection::read_message() {
  if (parts_->put_back) {
    // Moved to handed_back because the returned view needs bytes that outlive the emptied slot.
    parts_->handed_back = std::move(*parts_->put_back);
    parts_->put_back.reset();
    co_return platform::crypto::ByteView(parts_->handed_back);
  }
  co_return co_await parts_->reader.read_encrypted(parts_->transport);
}

// Copies the bytes, as the view may point into the reader's buffer, which the next read reuses.
// There is one slot: a second message put back before a read replaces the first.
void TransferConnection::put_back(platform::crypto::ByteView plaintext) {
  parts_->put_back.emplace(plaintext.begin(), plaintext.end());
}

asio::awaitable<Status> TransferConnection::write_message(platform::crypto::ByteView plaintext) {
  if (parts_->cut) co_return fail(std::string(WRITE_CUT_SHORT));
  co_return co_await network::write_encrypted(parts_->stream, parts_->transport, plaintext);
}

asio::awaitable<Status> TransferConnection::write_messages(
    std::span<const platform::crypto::ByteView> plaintexts) {
  if (parts_->cut) co_return fail(std::string(WRITE_CUT_SHORT));
  co_return co_await network::write_encrypted(parts_->stream, parts_->transport, plaintexts);
}

namespace {

// Ends a write that waits longer than `deadline`.
asio::awaitable<Status> time_out_after(std::chrono::steady_clock::duration deadline,
                                       std::string timeout_sentence) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
  co_return fail(std::move(timeout_sentence));
}

}  // namespace

asio::awaitable<Status> TransferConnection::write_messages_within(
    std::span<const platform::crypto::ByteView> plaintexts,
    std::chrono::steady_clock::duration deadline, std::string timeout_sentence) {
  const std::function<asio::awaitable<Status>()> meanwhile = [&] {
    return time_out_after(deadline, timeout_sentence);
  };
  co_return co_await write_messages_unless(plaintexts, meanwhile);
}

asio::awaitable<Status> TransferConnection::write_messages_unless(
    std::span<const platform::crypto::ByteView> plaintexts,
    const std::function<asio::awaitable<Status>()>& meanwhile) {
  if (parts_->cut) co_return fail(std::string(WRITE_CUT_SHORT));
  auto frames = network::encrypt_frames(parts_->transport, plaintexts);
  if (!frames) co_return frames.take_error();
  const platform::crypto::ByteView all(frames->bytes.get(), frames->size);
  auto written = network::write_now(parts_->stream, all);
  if (!written) co_return written.take_error();
  if (*written == all.size()) co_return Status{};
  // With 1,000 bytes of frames and 400 taken at once, the last 600 are raced here. Index 0 means
  // the write ended first, index 1 that `meanwhile` did.
  auto ended = co_await platform::async::first_of(
      network::write_all(parts_->stream, all.subspan(*written)), meanwhile());
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  // The other side may hold part of a frame and would take whatever came next as the rest of it.
  parts_->cut = true;
  co_return std::move(std::get<1>(ended));
}

void TransferConnection::close() {
  // Errors are dropped so that a failed shutdown, as on a stream already disconnected, still leads
  // to the close.
  std::error_code ignored;
  parts_->stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  parts_->stream.close(ignored);
}

}  // namespace halcyonbay::transfer
