#include "transfer/connection/control.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <string>
#include <utility>
#include <variant>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/first_of.hpp"
#include "platform/async/stall_watch.hpp"
#include "scheduler/markers.hpp"
#include "transfer/shared/human_bytes.hpp"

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

// Older receivers' disk-wait heartbeats: the last sync of a file, the path around which these
// stand, then the count; and the wait of a receive that ended.
constexpr std::string_view kOldSavingBefore = "Saving ";
constexpr std::string_view kOldSavingAfter = " durably before confirming it";
constexpr std::string_view kOldEnding =
    "Receiver ending this transfer once its disk work under way is done";
// This receiver's disk-wait heartbeats: these, then how the receiver names itself.
constexpr std::string_view kWaitingFor = "Waiting for ";
constexpr std::string_view kSavingOn = "Saving on ";
constexpr std::string_view kReceivingDevice = "the receiving device";
constexpr std::string_view kSendingDisk = "The sending device's disk";
// Between a disk-wait heartbeat's sentence and its count.
constexpr std::string_view kCountAfter = ": ";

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

// What an older receiver's disk-wait heartbeat says: its count, and the file it saves (empty for
// a receive that ends).
struct OldDiskWait {
  std::uint64_t count = 0;
  std::string_view entry_path;
};

std::optional<OldDiskWait> old_disk_wait(const models::TransferControl& control) {
  const auto* progress = std::get_if<tc::PreparationProgress>(&control);
  if (progress == nullptr) return std::nullopt;
  const std::string_view text = progress->message;
  if (text.starts_with(kOldEnding)) {
    auto count = count_in(text.substr(kOldEnding.size()));
    if (!count) return std::nullopt;
    return OldDiskWait{*count, {}};
  }
  if (!text.starts_with(kOldSavingBefore)) return std::nullopt;
  // The path may hold anything; the count follows its last " durably before confirming it".
  const std::size_t after = text.rfind(kOldSavingAfter);
  if (after == std::string_view::npos || after <= kOldSavingBefore.size()) return std::nullopt;
  auto count = count_in(text.substr(after + kOldSavingAfter.size()));
  if (!count) return std::nullopt;
  return OldDiskWait{*count, text.substr(kOldSavingBefore.size(), after - kOldSavingBefore.size())};
}

}  // namespace

std::string disk_wait_heartbeat(std::uint64_t written_bytes, std::uint64_t size_bytes) {
  return format("{}{}'s disk: {} of {} written", kWaitingFor, kReceivingDevice,
                human_bytes(written_bytes), human_bytes(size_bytes));
}

std::string saving_heartbeat(std::uint64_t written_bytes, std::uint64_t size_bytes) {
  return format("{}{}: {} of {} written", kSavingOn, kReceivingDevice, human_bytes(written_bytes),
                human_bytes(size_bytes));
}

std::optional<std::string> disk_wait_shown(std::string_view heartbeat, std::string_view name) {
  for (const std::string_view before : {kWaitingFor, kSavingOn}) {
    if (!heartbeat.starts_with(before) ||
        !heartbeat.substr(before.size()).starts_with(kReceivingDevice)) {
      continue;
    }
    if (name.empty()) return std::string(heartbeat);
    return format("{}{}{}", before, name,
                  heartbeat.substr(before.size() + kReceivingDevice.size()));
  }
  return std::nullopt;
}

std::string receiving_disk_stopped(std::chrono::steady_clock::duration stood_still,
                                   std::string_view entry_path) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stood_still).count();
  std::string text =
      format("The receiving device's disk has not written anything for {} s", seconds);
  if (entry_path.empty()) return text;
  return format("{} while saving {}", text, entry_path);
}

std::string sending_disk_stopped(std::chrono::steady_clock::duration stood_still,
                                 std::string_view what) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stood_still).count();
  std::string text = format("{} has not answered for {} s", kSendingDisk, seconds);
  if (what.empty()) return text;
  return format("{} while reading {}", text, what);
}

std::optional<std::string> sending_disk_shown(std::string_view sentence, std::string_view name) {
  if (!sentence.starts_with(kSendingDisk)) return std::nullopt;
  if (name.empty()) return std::string(sentence);
  return format("The disk of {}{}", name, sentence.substr(kSendingDisk.size()));
}

std::optional<std::uint64_t> disk_wait_count(const models::TransferControl& control) {
  auto wait = old_disk_wait(control);
  if (!wait) return std::nullopt;
  return wait->count;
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

// What a read makes of the other side's controls, one after another: a heartbeat is read past
// (telling `relay` what a PreparationProgress said), and an older receiver's heartbeats that say
// that it waits for its disk, only while their count moves; any other control is the answer, or
// ends the read.
class Hearing {
 public:
  Hearing(const ProgressRelay& relay, std::chrono::steady_clock::duration disk_wait_limit)
      : relay_(relay), disk_wait_limit_(disk_wait_limit) {}

  // None for a heartbeat read past; else the answer, or the error that ends the read.
  std::optional<Result<models::TransferControl>> hear(models::TransferControl control) {
    if (const auto wait = old_disk_wait(control)) {
      // From the first of the heartbeats in a row that say that the disk is awaited: their count.
      if (!disk_watch_) disk_watch_.emplace(wait->count, disk_wait_limit_);
      if (Status moving = disk_watch_->look(wait->count); !moving) {
        return Result<models::TransferControl>(fail(scheduler::retryable_error(
            receiving_disk_stopped(disk_wait_limit_, wait->entry_path))));
      }
    } else if (std::holds_alternative<tc::PreparationProgress>(control)) {
      disk_watch_.reset();
    }
    if (auto ending = ending_of(control))
      return Result<models::TransferControl>(std::move(*ending));
    if (std::holds_alternative<tc::KeepAlive>(control)) return std::nullopt;
    if (auto* progress = std::get_if<tc::PreparationProgress>(&control)) {
      if (relay_) relay_(progress->message);
      return std::nullopt;
    }
    return control;
  }

 private:
  const ProgressRelay& relay_;
  std::chrono::steady_clock::duration disk_wait_limit_;
  std::optional<platform::async::StallWatch> disk_watch_;
};

asio::awaitable<Result<models::TransferControl>> read_control_checked(
    TransferConnection& connection, const ProgressRelay& relay, const WaitCheck& check,
    std::chrono::steady_clock::duration deadline,
    std::chrono::steady_clock::duration disk_wait_limit) {
  Hearing hearing(relay, disk_wait_limit);
  while (true) {
    std::string timeout = scheduler::retryable_error(CONTROL_READ_TIMEOUT);
    auto message = co_await read_message_within(connection, deadline, std::move(timeout));
    if (!message) co_return message.take_error();
    auto control = decode_control(*message);
    if (!control) co_return control;
    if (auto answer = hearing.hear(std::move(*control))) co_return std::move(*answer);
    if (!check) continue;
    if (std::optional<std::string> ended = check()) co_return fail(std::move(*ended));
  }
}

}  // namespace

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, ProgressRelay relay,
    std::chrono::steady_clock::duration deadline,
    std::chrono::steady_clock::duration disk_wait_limit, WaitCheck check) {
  co_return co_await read_control_checked(connection, relay, check, deadline, disk_wait_limit);
}

asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, WaitCheck check, std::chrono::steady_clock::duration deadline) {
  const ProgressRelay none;
  co_return co_await read_control_checked(connection, none, check, deadline, DISK_WAIT_LIMIT);
}

asio::awaitable<std::optional<Result<models::TransferControl>>> read_control_if_ready(
    TransferConnection& connection) {
  const ProgressRelay none;
  Hearing hearing(none, DISK_WAIT_LIMIT);
  while (connection.message_ready()) {
    auto message = co_await connection.read_message();
    if (!message) co_return Result<models::TransferControl>(message.take_error());
    auto control = decode_control(*message);
    if (!control) co_return control;
    if (auto answer = hearing.hear(std::move(*control))) co_return answer;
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

// Waits until `deadline` has passed since the other side was last heard (or the write began).
asio::awaitable<Status> unheard_for(const std::chrono::steady_clock::time_point& last_heard,
                                    std::chrono::steady_clock::duration deadline,
                                    std::string timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < last_heard + deadline) {
    timer.expires_at(last_heard + deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return fail(std::move(timeout));
}

// Reads what the other side says while a write waits, noting when it was last heard. A message
// read is dealt with before the next wait, where a finished write cancels this: read past (a
// heartbeat), or put back for the next read, after which nothing more is read. Returns only with
// what ends the write: a control that ends the attempt, a stalled disk, a failed read.
asio::awaitable<Status> listen_while_writing(TransferConnection& connection,
                                             const ProgressRelay& relay,
                                             std::chrono::steady_clock::time_point& last_heard) {
  Hearing hearing(relay, connection.disk_wait());
  while (!connection.has_put_back()) {
    // Without a deadline of its own: one that ran out at the moment a message came would drop it.
    auto message = co_await connection.read_message();
    if (!message) co_return message.take_error();
    last_heard = std::chrono::steady_clock::now();
    auto control = decode_control(*message);
    if (!control) {
      connection.put_back(*message);  // the next read says what it is
      break;
    }
    auto answer = hearing.hear(std::move(*control));
    if (!answer) {
      const auto& until = connection.write_check();
      if (!until) continue;
      if (std::optional<std::string> ended = until()) co_return fail(std::move(*ended));
      continue;
    }
    connection.put_back(*message);
    if (!*answer) co_return answer->take_error();
  }
  asio::steady_timer until_cancelled(co_await asio::this_coro::executor,
                                     std::chrono::steady_clock::time_point::max());
  co_await until_cancelled.async_wait(asio::use_awaitable);
  co_return Status{};
}

// The end of a write that has to wait, other than the write's own: the other side silent for
// `deadline` (`timeout`), or what listen_while_writing returns, which sets `heard`.
asio::awaitable<Status> hear_while_writing(TransferConnection& connection,
                                           std::chrono::steady_clock::duration deadline,
                                           std::string timeout, const ProgressRelay& relay,
                                           bool& heard) {
  auto last_heard = std::chrono::steady_clock::now();
  auto ended =
      co_await platform::async::first_of(listen_while_writing(connection, relay, last_heard),
                                         unheard_for(last_heard, deadline, std::move(timeout)));
  if (ended.index() == 1) co_return std::move(std::get<1>(ended));
  heard = true;
  co_return std::move(std::get<0>(ended));
}

// Writes `messages` under `deadline`: as a whole, or hearing the other side while the stream does
// not take them (write_control). A write that fails because the other side ended the connection
// first gives way to what that side said before it did, so the record names the cause instead of
// a reset connection; a write that timed out, or that what was heard ended, keeps its sentence,
// as does one refused because this side cut an earlier write short: the other side may well be
// there, and waiting for its last word would hold the user's Cancel for the whole deadline.
asio::awaitable<Status> write_heard(TransferConnection& connection,
                                    std::span<const platform::crypto::ByteView> messages,
                                    std::chrono::steady_clock::duration deadline,
                                    std::string timeout, const ProgressRelay& relay) {
  Status written;
  bool heard = false;
  if (connection.hears_while_writing()) {
    const std::function<asio::awaitable<Status>()> meanwhile = [&] {
      return hear_while_writing(connection, deadline, timeout, relay, heard);
    };
    written = co_await connection.write_messages_unless(messages, meanwhile);
  } else {
    written = co_await connection.write_messages_within(messages, deadline, timeout);
  }
  if (written || heard || written.error().message == timeout ||
      written.error().message == WRITE_CUT_SHORT) {
    co_return written;
  }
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
  const ProgressRelay none;
  co_return co_await write_heard(connection, std::span(&message, 1), deadline,
                                 scheduler::retryable_error(CONTROL_WRITE_TIMEOUT), none);
}

asio::awaitable<Status> write_data(TransferConnection& connection,
                                   std::span<const platform::crypto::ByteView> messages,
                                   std::chrono::steady_clock::duration deadline,
                                   ProgressRelay relay) {
  co_return co_await write_heard(connection, messages, deadline,
                                 scheduler::retryable_error(DATA_WRITE_TIMEOUT), relay);
}

}  // namespace halcyonbay::transfer
