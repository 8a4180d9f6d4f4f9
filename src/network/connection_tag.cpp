/*
 * Sends and receives the four-byte tag, taking socket errors as codes and returning them as failed
 * results.
 */
#include "network/connection_tag.hpp"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "network/io_errors.hpp"

namespace halcyonbay::network {

std::string to_string(const ConnectionTag& tag) {
  return std::string(tag.begin(), tag.end());
}

asio::awaitable<Status> write_tag(asio::ip::tcp::socket& stream, const ConnectionTag& tag) {
  std::error_code error;
  co_await asio::async_write(stream, asio::buffer(tag),
                             asio::redirect_error(asio::use_awaitable, error));
  // Cancellation is dealt with first, so that it is not reported as an ordinary I/O error.
  detail::rethrow_if_cancelled(error);
  if (error) co_return detail::retryable_io_error(error, "write zero");
  co_return Status{};
}

asio::awaitable<Result<ConnectionTag>> read_tag(asio::ip::tcp::socket& stream) {
  ConnectionTag tag{};
  std::error_code error;
  // Completes only with all 4 bytes or an error, however the bytes are split on arrival, and takes
  // none beyond them: what follows is left for the handler.
  co_await asio::async_read(stream, asio::buffer(tag),
                            asio::redirect_error(asio::use_awaitable, error));
  detail::rethrow_if_cancelled(error);
  if (error) co_return fail(detail::io_error_text(error, "early eof"));
  co_return tag;
}

}  // namespace halcyonbay::network
