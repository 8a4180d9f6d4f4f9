#include "transfer/connection/control.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <variant>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/stall_watch.hpp"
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

Result<models::TransferControl> decode_control(platform::crypto::ByteView plaintext) {
  if (plaintext.empty() || plaintext[0] != CONTROL_KIND) return fail(std::string(EXPECTED_CONTROL));
  std::string_view json(reinterpret_cast<const char*>(plaintext.data()) + 1, plaintext.size() - 1);
  return models::codec::from_json<models::TransferControl>(json);
}

asio::awaitable<Result<platform::crypto::ByteView>> read_message_within(
    TransferConnection& connection, std::chrono::steady_clock::duration deadline,
    std::string timeout_sentence) {
  if (connection.message_ready()) co_return co_await connection.read_message();
  co_return co_await platform::async::with_deadline(connection.read_message(), deadline,
                                                    std::move(timeout_sentence));
}

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, std::chrono::steady_clock::duration deadline) {
  ProgressRelay none;
  co_return co_await read_control(connection, std::move(none), deadline);
}

namespace {

// durable_save_heartbeat: these around the file's path, then the count.
constexpr std::string_view kDurableSaveBefore = "Saving ";
constexpr std::string_view kDurableSaveAfter = " durably before confirming it";
// Between a disk-wait heartbeat's sentence and its count.
constexpr std::string_view kCountAfter = ": ";
constexpr std::uint64_t kMiB = 1'048'576;

// The count that `rest`, what follows a disk-wait sentence, carries: 0 when it is empty, none
// when it carries no count.
std::optional<std::uint64_t> count_in(std::string_view rest) {
  if (rest.empty()) return 0;
  if (!rest.starts_with(kCountAfter)) return std::nullopt;
  rest.remove_prefix(kCountAfter.size());
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return count;
}

}  // namespace

std::string receive_ending_heartbeat(std::uint64_t moves) {
  return format("{}{}{} steps taken", RECEIVE_ENDING_HEARTBEAT, kCountAfter, moves);
}

std::string durable_save_heartbeat(std::string_view entry_path, std::uint64_t written_bytes,
                                   std::uint64_t size_bytes) {
  std::string text = format("{}{}{}", kDurableSaveBefore, entry_path, kDurableSaveAfter);
  if (size_bytes < kMiB) return text;
  // Whole MiB written: a count that moves with every slice of the file's last sync.
  return format("{}{}{} of {} MiB written", text, kCountAfter, written_bytes / kMiB,
                (size_bytes + kMiB - 1) / kMiB);
}

std::optional<std::uint64_t> disk_wait_count(const models::TransferControl& control) {
  const auto* progress = std::get_if<tc::PreparationProgress>(&control);
  if (progress == nullptr) return std::nullopt;
  const std::string_view text = progress->message;
  if (text.starts_with(RECEIVE_ENDING_HEARTBEAT))
    return count_in(text.substr(RECEIVE_ENDING_HEARTBEAT.size()));
  if (!text.starts_with(kDurableSaveBefore)) return std::nullopt;
  // The path may hold anything; the count follows its last " durably before confirming it".
  const std::size_t after = text.rfind(kDurableSaveAfter);
  if (after == std::string_view::npos || after <= kDurableSaveBefore.size()) return std::nullopt;
  return count_in(text.substr(after + kDurableSaveAfter.size()));
}

models::TransferControl retry_notice(std::string_view sentence) {
  return tc::PreparationProgress{scheduler::retryable_error(sentence)};
}

asio::awaitable<Status> write_retry_later(TransferConnection& connection, std::string_view error) {
  const models::TransferControl notice = retry_notice(scheduler::clean_remote_message(error));
  co_return co_await write_control(connection, notice);
}

std::optional<Error> ending_of(const models::TransferControl& control) {
  if (auto* blocked = std::get_if<tc::PreflightBlocked>(&control))
    return fail(scheduler::remote_blocked_error(blocked->message));
  if (auto* progress = std::get_if<tc::PreparationProgress>(&control);
      progress != nullptr && progress->message.starts_with(scheduler::RETRYABLE_MARKER)) {
    return fail(scheduler::retryable_error(scheduler::clean_remote_message(progress->message)));
  }
  return std::nullopt;
}

namespace {

// What read_control makes of one control: none for a heartbeat it reads past (telling `relay`
// what a PreparationProgress said), else its answer.
std::optional<Result<models::TransferControl>> answer_of(models::TransferControl control,
                                                         const ProgressRelay& relay) {
  if (auto ending = ending_of(control)) return Result<models::TransferControl>(std::move(*ending));
  if (std::holds_alternative<tc::KeepAlive>(control)) return std::nullopt;
  if (auto* progress = std::get_if<tc::PreparationProgress>(&control)) {
    if (relay) relay(progress->message);
    return std::nullopt;
  }
  return control;
}

std::optional<Result<models::TransferControl>> answer_of(platform::crypto::ByteView message,
                                                         const ProgressRelay& relay) {
  auto control = decode_control(message);
  if (!control) return control;
  return answer_of(std::move(*control), relay);
}

asio::awaitable<Result<models::TransferControl>> read_control_checked(
    TransferConnection& connection, const ProgressRelay& relay, const WaitCheck& check,
    std::chrono::steady_clock::duration deadline,
    std::chrono::steady_clock::duration disk_wait_limit) {
  // From the first of the heartbeats in a row that say that the disk is awaited: their count.
  std::optional<platform::async::StallWatch> disk_watch;
  while (true) {
    std::string timeout = scheduler::retryable_error(CONTROL_READ_TIMEOUT);
    auto message = co_await read_message_within(connection, deadline, std::move(timeout));
    if (!message) co_return message.take_error();
    auto control = decode_control(*message);
    if (!control) co_return control;
    if (const std::optional<std::uint64_t> count = disk_wait_count(*control)) {
      if (!disk_watch) disk_watch.emplace(*count, disk_wait_limit);
      if (Status moving = disk_watch->look(*count); !moving) {
        co_return fail(
            scheduler::retryable_error(std::get<tc::PreparationProgress>(*control).message));
      }
    } else if (std::holds_alternative<tc::PreparationProgress>(*control)) {
      disk_watch.reset();
    }
    if (auto answer = answer_of(std::move(*control), relay)) co_return std::move(*answer);
    if (!check) continue;
    if (std::optional<std::string> ended = check()) co_return fail(std::move(*ended));
  }
}

}  // namespace

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, ProgressRelay relay,
    std::chrono::steady_clock::duration deadline,
    std::chrono::steady_clock::duration disk_wait_limit) {
  WaitCheck none;
  co_return co_await read_control_checked(connection, relay, none, deadline, disk_wait_limit);
}

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, WaitCheck check, std::chrono::steady_clock::duration deadline) {
  const ProgressRelay none;
  co_return co_await read_control_checked(connection, none, check, deadline, DISK_WAIT_LIMIT);
}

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

namespace {

// Why the other side ended the connection, when it said so before it went: a control that ends
// the attempt (ending_of) or a refused FileAck among what it sent last (file data and other
// controls are read past). Only called once it went, so what it sent is there at once; the
// deadline bounds a side that, against that, is still there.
asio::awaitable<std::optional<Error>> last_word(TransferConnection& connection) {
  const auto until = std::chrono::steady_clock::now() + CONTROL_DEADLINE;
  while (std::chrono::steady_clock::now() < until) {
    auto message =
        co_await read_message_within(connection, until - std::chrono::steady_clock::now(), "");
    if (!message) break;
    auto control = decode_control(*message);
    if (!control) continue;
    if (auto ending = ending_of(*control)) co_return std::move(*ending);
    if (auto* ack = std::get_if<tc::FileAck>(&*control); ack != nullptr && !ack->accepted)
      co_return fail(scheduler::remote_permanent_error(ack->message));
  }
  co_return std::nullopt;
}

// Writes what `write` writes. A write that fails because the other side ended the connection
// first gives way to what that side said before it did, so the record names the cause instead of
// a reset connection; a write that timed out keeps its own sentence.
template <class Write>
asio::awaitable<Status> write_heard(TransferConnection& connection, Write write,
                                    std::string timeout) {
  Status written = co_await write(timeout);
  if (written || written.error().message == timeout) co_return written;
  auto said = co_await last_word(connection);
  if (said) co_return std::move(*said);
  co_return written;
}

}  // namespace

asio::awaitable<Status> write_control(TransferConnection& connection,
                                      const models::TransferControl& control,
                                      std::chrono::steady_clock::duration deadline) {
  platform::crypto::Bytes bytes = encode_control(control);
  const platform::crypto::ByteView message(bytes);
  auto write = [&](std::string timeout) {
    return connection.write_messages_within(std::span(&message, 1), deadline, std::move(timeout));
  };
  co_return co_await write_heard(connection, write,
                                 scheduler::retryable_error(CONTROL_WRITE_TIMEOUT));
}

asio::awaitable<Status> write_data(TransferConnection& connection,
                                   std::span<const platform::crypto::ByteView> messages,
                                   std::chrono::steady_clock::duration deadline) {
  auto write = [&](std::string timeout) {
    return connection.write_messages_within(messages, deadline, std::move(timeout));
  };
  co_return co_await write_heard(connection, write, scheduler::retryable_error(DATA_WRITE_TIMEOUT));
}

}  // namespace halcyonbay::transfer
