/*
 * Turns transfer controls into messages and back, and puts time limits on a connection's reads and
 * writes. A control travels as one kind byte followed by its JSON. Control reads pass through
 * answer_of, which drops heartbeats and turns a blocked preflight into an error, so callers get
 * either another control or a failure. Both writes go through write_messages_within, each with its
 * own timeout sentence.
 */
#include "transfer/control.hpp"

#include <string>
#include <utility>
#include <variant>

#include "models/codec/codec.hpp"
#include "platform/async/deadline.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

platform::crypto::Bytes encode_control(const models::TransferControl& control) {
  std::string json = models::codec::to_json(control);
  platform::crypto::Bytes bytes;
  bytes.reserve(json.size() + 1);
  bytes.push_back(CONTROL_KIND);
  bytes.insert(bytes.end(), json.begin(), json.end());
  return bytes;
}

// An empty message or another kind byte fails before any JSON is parsed. The JSON view starts
// after the kind byte: a message of 21 bytes gives 20 bytes of JSON.
Result<models::TransferControl> decode_control(platform::crypto::ByteView plaintext) {
  if (plaintext.empty() || plaintext[0] != CONTROL_KIND) return fail(std::string(EXPECTED_CONTROL));
  std::string_view json(reinterpret_cast<const char*>(plaintext.data()) + 1, plaintext.size() - 1);
  return models::codec::from_json<models::TransferControl>(json);
}

asio::awaitable<Result<platform::crypto::ByteView>> read_message_within(
    TransferConnection& connection, std::chrono::steady_clock::duration deadline,
    std::string timeout_sentence) {
  // A message already buffered needs no wait, so no deadline is set up for it.
  if (connection.message_ready()) co_return co_await connection.read_message();
  co_return co_await platform::async::with_deadline(connection.read_message(), deadline,
                                                    std::move(timeout_sentence));
}

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, std::chrono::steady_clock::duration deadline) {
  // With an empty relay, progress heartbeats are still read past, but their text goes nowhere.
  ProgressRelay none;
  co_return co_await read_control(connection, std::move(none), deadline);
}

namespace {

// What read_control makes of one message: none for a heartbeat it reads past (telling `relay` what
// a PreparationProgress said), else its answer.
std::optional<Result<models::TransferControl>> answer_of(platform::crypto::ByteView message,
                                                        const ProgressRelay& relay) {
  auto control = decode_control(message);
  if (!control) return control;
  if (std::holds_alternative<tc::KeepAlive>(*control)) return std::nullopt;
  if (auto* progress = std::get_if<tc::PreparationProgress>(&*control)) {
    if (relay) relay(progress->message);
    return std::nullopt;
  }
  // The other side's refusal becomes the error of this read, so callers need not look for it among
  // the controls.
  if (auto* blocked = std::get_if<tc::PreflightBlocked>(&*control))
    return Result<models::TransferControl>(
        fail(scheduler::remote_blocked_error(blocked->message)));
  return control;
}

}  // namespace

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, ProgressRelay relay,
    std::chrono::steady_clock::duration deadline) {
  // The deadline starts afresh for each message, so heartbeats keep the read alive: with a limit
  // of 30 seconds and one every 10, it can go on far longer than 30. The timeout text is rebuilt
  // each round because it is moved away.
  while (true) {
    std::string timeout = scheduler::retryable_error(CONTROL_READ_TIMEOUT);
    auto message = co_await read_message_within(connection, deadline, std::move(timeout));
    if (!message) co_return message.take_error();
    if (auto answer = answer_of(*message, relay)) co_return std::move(*answer);
  }
}

// Goes round only while a whole message is buffered or put back, so it does not wait for the
// stream. An empty optional means there was nothing, or nothing but heartbeats; a failed read or a
// refusal counts as an answer.
asio::awaitable<std::optional<Result<models::TransferControl>>> read_control_if_ready(
    TransferConnection& connection) {
  const ProgressRelay none;
  while (connection.message_ready()) {
    auto message = co_await connection.read_message();
    if (!message) co_return Result<models::TransferControl>(message.take_error());
    if (auto answer = answer_of(*message, none)) co_return answer;
  }
  co_return std::nullopt;
}

asio::awaitable<Status> write_control(TransferConnection& connection,
                                      const models::TransferControl& control,
                                      std::chrono::steady_clock::duration deadline) {
  platform::crypto::Bytes bytes = encode_control(control);
  const platform::crypto::ByteView message(bytes);
  std::string timeout = scheduler::retryable_error(CONTROL_WRITE_TIMEOUT);
  co_return co_await connection.write_messages_within(std::span(&message, 1), deadline,
                                                      std::move(timeout));
}

// Sends the messages as they are given: unlike write_control, it adds no kind byte.
asio::awaitable<Status> write_data(TransferConnection& connection,
                                   std::span<const platform::crypto::ByteView> messages,
                                   std::chrono::steady_clock::duration deadline) {
  std::string timeout = scheduler::retryable_error(DATA_WRITE_TIMEOUT);
  co_return co_await connection.write_messages_within(messages, deadline, std::move(timeout));
}

}  // namespace halcyonbay::transfer
