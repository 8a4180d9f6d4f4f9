/*
 * Turns failed socket operations into retryable error sentences, while a cancelled one is thrown;
 * awaiting callers run rethrow_if_cancelled first, because retryable_io_error would make ordinary
 * text of an abort.
 */
#include "network/io_errors.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "scheduler/markers.hpp"

namespace halcyonbay::network::detail {

std::string io_error_text(const std::error_code& error, std::string_view eof_text) {
  if (error == asio::error::eof) return std::string(eof_text);
  return error.message();
}

Error retryable_io_error(const std::error_code& error, std::string_view eof_text) {
  return fail(scheduler::retryable_error(io_error_text(error, eof_text)));
}

void rethrow_if_cancelled(const std::error_code& error) {
  if (error == asio::error::operation_aborted) throw asio::system_error(error);
}

}  // namespace halcyonbay::network::detail
