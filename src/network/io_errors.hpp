#pragma once

// How a failed socket operation becomes an error sentence. Cancellation is not a failure: it is
// rethrown, so a task abandoned by its deadline or guard unwinds instead of carrying on with an
// error value.

#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace halcyonbay::network::detail {

// The readable text of an I/O error; `eof_text` stands for a stream that ended early.
std::string io_error_text(const std::error_code& error, std::string_view eof_text);

// io_error_text with the retryable marker in front.
Error retryable_io_error(const std::error_code& error, std::string_view eof_text);

// Throws asio's operation_aborted as a system_error, so cancellation propagates.
void rethrow_if_cancelled(const std::error_code& error);

}  // namespace halcyonbay::network::detail
