#pragma once

// One open transfer connection: its TCP stream, the Noise transport of its handshake and the
// buffer every message on it is read through. Owned by exactly one task; dropping it closes the
// stream. Its parts live on the heap, so moving the connection never moves the stream from under
// the reader that refers to it.
//
// Nothing here sets a deadline: callers bound each read or write with their own (control.hpp for
// controls), and drop a connection on which one failed or timed out.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "network/frame_reader.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/transport.hpp"
#include "transfer/shared/disk_wait.hpp"

namespace halcyonbay::transfer {

// What a write answers once an earlier one was cut short.
inline constexpr std::string_view WRITE_CUT_SHORT =
    "Transfer connection was left in the middle of a message";

class TransferConnection {
 public:
  // `stream` must not have been read past the handshake: from here on the reader alone reads it.
  TransferConnection(asio::ip::tcp::socket stream, platform::noise::Transport transport);
  TransferConnection(TransferConnection&&) noexcept = default;
  TransferConnection& operator=(TransferConnection&&) noexcept = default;
  ~TransferConnection() = default;

  asio::ip::tcp::socket& stream() { return parts_->stream; }
  platform::noise::Transport& transport() { return parts_->transport; }

  // The plaintext of the next message, decrypted in place in the reader's buffer; valid until the
  // next read.
  asio::awaitable<Result<platform::crypto::ByteView>> read_message();
  // Whether the next message is buffered whole: reading it then completes without waiting.
  bool message_ready() const { return parts_->put_back.has_value() || parts_->reader.has_frame(); }
  // Hands a message that was read back to the next read, which returns (a copy of) it before
  // anything else: a reader that read ahead leaves the message to whoever waits for it.
  void put_back(platform::crypto::ByteView plaintext);
  bool has_put_back() const { return parts_->put_back.has_value(); }

  // One message, and several at once (one frame each, in order, with one gather write).
  asio::awaitable<Status> write_message(platform::crypto::ByteView plaintext);
  asio::awaitable<Status> write_messages(std::span<const platform::crypto::ByteView> plaintexts);

  // As write_messages, bounded by `deadline` (else `timeout_sentence`). What the stream takes at
  // once is written straight away: only a remainder waits, and only then is a deadline armed.
  asio::awaitable<Status> write_messages_within(
      std::span<const platform::crypto::ByteView> plaintexts,
      std::chrono::steady_clock::duration deadline, std::string timeout_sentence);
  // As write_messages_within, with `meanwhile()` in place of the deadline: it starts once a
  // remainder has to wait, and what it returns first ends the write (cancelled where it waits).
  // `meanwhile` returns the awaitable of a named coroutine. A write cut short leaves part of a
  // message on the stream: every later write fails at once.
  asio::awaitable<Status> write_messages_unless(
      std::span<const platform::crypto::ByteView> plaintexts,
      const std::function<asio::awaitable<Status>()>& meanwhile);

  // Whether a write that has to wait hears the other side meanwhile (write_control, control.hpp):
  // set on a connection whose other side may stop reading while it waits for its disk. After each
  // heartbeat heard, `until` may end the write with its sentence (the job was cancelled). An older
  // receiver's heartbeats whose count of its disk work stands still end it after `disk_wait`, the
  // limit the session's reads judge them by.
  using WriteCheck = std::function<std::optional<std::string>()>;
  bool hears_while_writing() const { return parts_->hears_while_writing; }
  void hear_while_writing(WriteCheck until = {},
                          std::chrono::steady_clock::duration disk_wait = DISK_WAIT_LIMIT) {
    parts_->hears_while_writing = true;
    parts_->write_check = std::move(until);
    parts_->disk_wait = disk_wait;
  }
  const WriteCheck& write_check() const { return parts_->write_check; }
  std::chrono::steady_clock::duration disk_wait() const { return parts_->disk_wait; }

  // Shuts the stream down both ways and closes it; later reads and writes fail.
  void close();

 private:
  struct Parts {
    Parts(asio::ip::tcp::socket s, platform::noise::Transport t)
        : stream(std::move(s)), transport(std::move(t)) {}
    asio::ip::tcp::socket stream;
    platform::noise::Transport transport;
    // Room for a sender's whole batch of data messages: one read of the stream takes in many.
    network::FrameReader reader{stream, 16 * network::FrameReader::kDefaultCapacity / 4};
    std::optional<platform::crypto::Bytes> put_back;
    platform::crypto::Bytes handed_back;  // what the last read returned from put_back
    bool hears_while_writing = false;
    WriteCheck write_check;
    std::chrono::steady_clock::duration disk_wait = DISK_WAIT_LIMIT;
    bool cut = false;  // a write was cut short
  };
  std::unique_ptr<Parts> parts_;
};

}  // namespace halcyonbay::transfer
