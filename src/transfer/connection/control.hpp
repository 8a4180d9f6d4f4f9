#pragma once

// The control messages of a transfer connection. Every message on it is one encrypted frame whose
// plaintext is 'J' and one compact-JSON TransferControl, or 'D' and file bytes. A control and its
// 'J' always fit one encrypted message; nothing splits a control.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/transfer_control.hpp"
#include "platform/crypto/bytes.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/shared/disk_wait.hpp"

namespace halcyonbay::transfer {

inline constexpr std::uint8_t CONTROL_KIND = 'J';
inline constexpr std::uint8_t DATA_KIND = 'D';

// How long one control may take to arrive (restarted after every heartbeat) or to be sent.
inline constexpr std::chrono::seconds CONTROL_DEADLINE{12};

inline constexpr std::string_view EXPECTED_CONTROL = "Expected a transfer control message";
inline constexpr std::string_view CONTROL_READ_TIMEOUT =
    "Transfer connection timed out while waiting for the other device";
inline constexpr std::string_view CONTROL_WRITE_TIMEOUT =
    "Transfer connection timed out while sending control data";
inline constexpr std::string_view DATA_WRITE_TIMEOUT =
    "Transfer connection timed out while sending file data";

// The heartbeats by which a receiver says that it waits for its disk: a block of a file's data
// being written ("Waiting for the receiving device's disk: 1.5 MB of 8.0 MB written"), the last
// sync of a file and its commit ("Saving on the receiving device: 272.0 MB of 1.0 GB written"),
// and a receive that a change to its sending device ended, waiting for disk work it had already
// started before it says why it ended (RECEIVE_ENDING_HEARTBEAT). The receiver judges its own
// disk by how far it gets and ends the attempt itself once it has written nothing for its stall
// limit (receiving_disk_stopped); the sender shows these as they come and waits while they come.
inline constexpr std::string_view RECEIVE_ENDING_HEARTBEAT =
    "The receiving device is ending this transfer once its disk work under way is done";
std::string disk_wait_heartbeat(std::uint64_t written_bytes, std::uint64_t size_bytes);
std::string saving_heartbeat(std::uint64_t written_bytes, std::uint64_t size_bytes);
// One of those two as the sender shows it, beside its data's progress: the receiver called by
// `name` ("Saving on Tower: 272.0 MB of 1.0 GB written"); none for any other text.
std::optional<std::string> disk_wait_shown(std::string_view heartbeat, std::string_view name);

// Why an attempt ended whose receiving device's disk wrote nothing for `stood_still`, as the
// sender is told: "The receiving device's disk has not written anything for 30 s while saving
// {entry_path}" (without the path when none is given).
std::string receiving_disk_stopped(std::chrono::steady_clock::duration stood_still,
                                   std::string_view entry_path);

// Why an attempt ended whose sending device's source disk answered nothing for `stood_still`, as
// the receiver is told: "The sending device's disk has not answered for 30 s while reading
// {what}" (without what it read when none is given).
std::string sending_disk_stopped(std::chrono::steady_clock::duration stood_still,
                                 std::string_view what);
// That sentence as the receiver shows it, its sender called by `name` ("The disk of Laptop has
// not answered for 30 s while reading album/a.txt"; unnamed, as it is); none for any other text.
std::optional<std::string> sending_disk_shown(std::string_view sentence, std::string_view name);

// Receivers of the previous versions judged nothing themselves: the sender judges their disk by
// the count their heartbeats carry ("Saving {path} durably before confirming it: {written} of
// {size} MiB written", "Receiver ending this transfer once its disk work under way is done: {n}
// steps taken", or either without the count). The count such a heartbeat carries (0 when it
// carries none), else none. A read goes on hearing them while that count moves, and ends the
// attempt with receiving_disk_stopped once it has stood still for DISK_WAIT_LIMIT
// (transfer/shared/disk_wait.hpp).
std::optional<std::uint64_t> disk_wait_count(const models::TransferControl& control);

// 'J' followed by the control's compact JSON.
platform::crypto::Bytes encode_control(const models::TransferControl& control);

// The control in a plaintext; white space may follow the JSON, nothing else. Fails with
// EXPECTED_CONTROL when the plaintext does not start with 'J', else with the JSON reader's text.
Result<models::TransferControl> decode_control(platform::crypto::ByteView plaintext);

// What this side writes last when it ends the attempt for a reason that passes by itself (its saved
// partial data was damaged, a file could not be made durable): a heartbeat whose text is
// `sentence` marked retryable, then the connection closes. A peer that reads heartbeats past
// meets the closed connection next and tries again all the same; this one reads the reason.
models::TransferControl retry_notice(std::string_view sentence);

// How a control that the other side writes as it ends the attempt ends the job here; none for
// any other control. A PreflightBlocked always blocks it: the blocked prefix followed by the
// message, from whose front one retryable marker and then one blocked prefix are removed. A
// retry_notice makes it retryable, under this side's own marker, with the cleaned sentence.
std::optional<Error> ending_of(const models::TransferControl& control);

// The next control that is neither a heartbeat (KeepAlive, PreparationProgress) nor one that
// ends the attempt. Each heartbeat restarts the deadline; those of an older receiver that say that
// it waits for its disk (disk_wait_count), while their count moves: once it has stood still for
// DISK_WAIT_LIMIT, the next ends the read with receiving_disk_stopped, retryable (the disk may
// recover; after a receive that ended, a new attempt hears why). PreflightBlocked and retry_notice
// become ending_of's error. A timeout is retryable; read failures keep their own texts.
asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection,
    std::chrono::steady_clock::duration deadline = CONTROL_DEADLINE);

// Hears the text of each PreparationProgress that read_control skips.
using ProgressRelay = std::function<void(const std::string&)>;

// Asked after every heartbeat a read goes past: the sentence that ends the read instead of
// waiting on, or none.
using WaitCheck = std::function<std::optional<std::string>()>;

// As read_control, telling `relay` (when set) what each PreparationProgress said, with
// `disk_wait_limit` in place of DISK_WAIT_LIMIT, ending early once `check` (when set) gives a
// sentence. Pass a named relay: g++ 12 destroys a temporary written inside a co_await expression
// twice.
asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, ProgressRelay relay,
    std::chrono::steady_clock::duration deadline = CONTROL_DEADLINE,
    std::chrono::steady_clock::duration disk_wait_limit = DISK_WAIT_LIMIT, WaitCheck check = {});

// As read_control, ending early once `check` (when set) gives a sentence.
asio::awaitable<Result<models::TransferControl>> read_control(
    TransferConnection& connection, WaitCheck check,
    std::chrono::steady_clock::duration deadline = CONTROL_DEADLINE);

// Writes retry_notice with `error`, cleaned of its markers, before this side closes the connection:
// it ends the attempt for a reason that passes and takes the job up again at the next one.
asio::awaitable<Status> write_retry_later(TransferConnection& connection, std::string_view error);

// What read_control would return, when it can without waiting for the stream: the messages it
// reads are all buffered whole. None when it would have to wait (heartbeats read meanwhile are
// skipped, as read_control skips them).
asio::awaitable<std::optional<Result<models::TransferControl>>> read_control_if_ready(
    TransferConnection& connection);

// The next message within `deadline`, else `timeout_sentence`. A message already buffered whole
// is there at once: it needs no deadline, nor the hops between threads that arming one costs.
asio::awaitable<Result<platform::crypto::ByteView>> read_message_within(
    TransferConnection& connection, std::chrono::steady_clock::duration deadline,
    std::string timeout_sentence);

// One control as one encrypted message; a timeout is retryable.
//
// On a connection that hears while it writes (TransferConnection::hear_while_writing), a write
// that has to wait for the stream (the other side does not read: it waits for its disk) reads
// what the other side says meanwhile, as read_control would: each heartbeat restarts the deadline
// (a PreparationProgress is told to `relay`, and the connection's check may end the write; an
// older receiver's disk is judged by the connection's disk_wait), a
// control that ends the attempt ends the write with its error, and any other control is left for
// the next read, after which nothing more is read. Elsewhere the deadline bounds the whole wait.
asio::awaitable<Status> write_control(
    TransferConnection& connection, const models::TransferControl& control,
    std::chrono::steady_clock::duration deadline = CONTROL_DEADLINE);

// Data messages (each DATA_KIND and file bytes), written at once with one gather write under one
// deadline, hearing the other side as write_control does; a timeout is retryable.
asio::awaitable<Status> write_data(TransferConnection& connection,
                                   std::span<const platform::crypto::ByteView> messages,
                                   std::chrono::steady_clock::duration deadline = CONTROL_DEADLINE,
                                   ProgressRelay relay = {});

}  // namespace halcyonbay::transfer
