/*
 * Carries encrypted messages over one TCP socket. Reads go through a reader and writes go straight
 * to the stream, both with the same Noise transport, which the object holds together with the
 * socket.
 */
#include "transfer/transfer_connection.hpp"

#include <system_error>
#include <utility>

#include "network/frames.hpp"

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

void TransferConnection::close() {
  // The overloads that take an error code do not throw: shutdown fails on a socket no longer
  // connected, and the close must still run.
  std::error_code ignored;
  parts_->stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  parts_->stream.close(ignored);
}

}  // namespace halcyonbay::transfer
