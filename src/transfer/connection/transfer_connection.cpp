#include "transfer/connection/transfer_connection.hpp"

#include <system_error>
#include <utility>

#include "network/frames.hpp"
#include "platform/async/deadline.hpp"

namespace halcyonbay::transfer {

TransferConnection::TransferConnection(asio::ip::tcp::socket stream,
                                       platform::noise::Transport transport)
    : parts_(std::make_unique<Parts>(std::move(stream), std::move(transport))) {}

asio::awaitable<Result<platform::crypto::ByteView>> TransferConnection::read_message() {
  co_return co_await parts_->reader.read_encrypted(parts_->transport);
}

asio::awaitable<Status> TransferConnection::write_message(platform::crypto::ByteView plaintext) {
  co_return co_await network::write_encrypted(parts_->stream, parts_->transport, plaintext);
}

asio::awaitable<Status> TransferConnection::write_messages(
    std::span<const platform::crypto::ByteView> plaintexts) {
  co_return co_await network::write_encrypted(parts_->stream, parts_->transport, plaintexts);
}

asio::awaitable<Status> TransferConnection::write_messages_within(
    std::span<const platform::crypto::ByteView> plaintexts,
    std::chrono::steady_clock::duration deadline, std::string timeout_sentence) {
  auto frames = network::encrypt_frames(parts_->transport, plaintexts);
  if (!frames) co_return frames.take_error();
  const platform::crypto::ByteView all(frames->bytes.get(), frames->size);
  auto written = network::write_now(parts_->stream, all);
  if (!written) co_return written.take_error();
  if (*written == all.size()) co_return Status{};
  co_return co_await platform::async::with_deadline(
      network::write_all(parts_->stream, all.subspan(*written)), deadline,
      std::move(timeout_sentence));
}

void TransferConnection::close() {
  std::error_code ignored;
  parts_->stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  parts_->stream.close(ignored);
}

}  // namespace halcyonbay::transfer
