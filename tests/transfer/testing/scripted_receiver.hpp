#pragma once

// A receiver for tests of the sender: it accepts one transfer connection on loopback, runs the
// real responder handshake with its own device state and then speaks the transfer protocol from
// a script: what it answers at each step, which files its checkpoint already holds, and hooks
// that let a test pause, cancel or edit a source at a given moment. It records what it heard.

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/transfer_control.hpp"
#include "network/connection_tag.hpp"
#include "platform/async/deadline.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/authenticated_session.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/testing/sha256_of.hpp"

namespace halcyonbay::transfer::testing {

namespace tc = models::transfer_control;
using Controls = std::vector<models::TransferControl>;

inline std::string type_of(const models::TransferControl& control) {
  return std::string(
      models::codec::DescribeTagged<models::TransferControl>::variants[control.index()].name);
}

struct ReceiverScript {
  std::uint16_t version = 12;
  // The first answers after Start, in place of the whole exchange below (for example a refusal).
  std::optional<Controls> after_start;
  tc::IncomingApproval decision{true, false, "Allowed"};
  preflight::PreflightReport report{"Inbox", 0, 0, 5'000'000'000, 0, 0, {}, 0, {}};
  tc::ResumeState resume{0, 0, "Starting fresh", {0, 0}};
  Controls inventory{tc::ResumeEntries{{}, true}};
  // Sent after the report in place of the resume state and the inventory.
  std::optional<Controls> after_report;
  // What the checkpoint holds per relative path; a file held at its full size is complete.
  std::map<std::string, std::string> saved;
  // Compared files the destination holds identically.
  std::set<std::string> identical;
  // Answers that replace the usual one to the entry with this path; the sender's data is then
  // still taken when the last of them is EntryReady for an incomplete file.
  std::map<std::string, Controls> answers;
  // Hangs up once this many bytes of the file with this path arrived, as a lost connection would.
  std::map<std::string, std::size_t> hang_up_after;
  // Called as the entry with this path arrives, and as the first data of a file arrives.
  std::function<void(const std::string&)> on_entry;
  std::function<void(const std::string&)> on_first_data;
  // Called for every control read while files are exchanged (heartbeats and pauses included).
  std::function<void(const models::TransferControl&)> on_control;
  // Sent once the first data of each file arrived, `during_data_pace` apart, then
  // `during_data_silence` of nothing, before reading on, as a receiver waiting for its disk does
  // (it reads nothing meanwhile); a control among them that ends the attempt ends the exchange.
  Controls during_data;
  std::chrono::milliseconds during_data_pace{0};
  std::chrono::milliseconds during_data_silence{0};
  // Sent before each file's receipt, as a receiver saving the file does.
  Controls before_ack;
  // Sent before the receipt, `before_receipt_pace` apart, and the receipt itself (none: stay
  // silent after Finish).
  Controls before_receipt;
  std::chrono::milliseconds before_receipt_pace{0};
  std::optional<models::TransferControl> receipt =
      tc::Complete{true, "Received and verified", "Inbox", {0, 0}};
  // How long a read waits for the sender: as long as a real receiver's, so that only a sender
  // that has really gone quiet (or left the connection open) ends it.
  std::chrono::milliseconds read_deadline{CONTROL_DEADLINE};
};

struct ReceiverLog {
  std::optional<models::TransferStart> start;
  std::vector<models::DestinationRename> renames;
  std::size_t rename_batches = 0;
  std::vector<std::size_t> manifest_batches;  // entries per PreflightEntries batch
  std::vector<models::TransferEntry> manifest;
  std::vector<std::string> controls;         // every control read after Start, by type, in order
  std::map<std::string, std::string> files;  // what each file became: saved prefix and data
  std::vector<std::size_t> data_sizes;       // file bytes of each data message
  std::string ended = "not run";             // "finish", "cancel", "hang-up" or what went wrong
};

class ScriptedReceiver {
 public:
  ScriptedReceiver(asio::ip::tcp::acceptor& acceptor, state::KeelwayState state,
                   ReceiverScript script, ReceiverLog& log)
      : acceptor_(acceptor), state_(std::move(state)), script_(std::move(script)), log_(log) {}

  asio::awaitable<void> run() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // As the dispatcher sets it on a transfer connection: small answers go out at once.
    socket.set_option(asio::ip::tcp::no_delay(true));
    auto tag = co_await network::read_tag(socket);
    if (!tag) co_return end(tag.error().message);
    const auto endpoint = socket.remote_endpoint();
    auto peer = co_await authenticated_responder(socket, state_, endpoint);
    if (!peer) co_return end(peer.error().message);
    TransferConnection connection(std::move(socket), std::move(peer->transport));
    connection_ = &connection;
    co_await converse();
    if (log_.ended == "finish" || log_.ended == "not run") co_await wait_for_hang_up();
  }

 private:
  void end(std::string how) { log_.ended = std::move(how); }

  asio::awaitable<Result<models::TransferControl>> next() {
    auto message = co_await platform::async::with_deadline(
        connection_->read_message(), script_.read_deadline, std::string("receiver timed out"));
    if (!message) co_return message.take_error();
    if (!message->empty() && (*message)[0] == DATA_KIND)
      co_return fail("data where a control belongs");
    auto control = decode_control(*message);
    if (!control) co_return control;
    log_.controls.push_back(type_of(*control));
    if (script_.on_control) script_.on_control(*control);
    co_return control;
  }

  // The next control that is not a heartbeat or pause notice.
  asio::awaitable<Result<models::TransferControl>> next_step() {
    for (;;) {
      auto control = co_await next();
      if (!control) co_return control;
      if (std::holds_alternative<tc::KeepAlive>(*control) ||
          std::holds_alternative<tc::SenderPaused>(*control))
        continue;
      co_return control;
    }
  }

  asio::awaitable<bool> send(const models::TransferControl& control) {
    auto written = co_await write_control(*connection_, control);
    if (!written) end(written.error().message);
    co_return written.ok();
  }

  asio::awaitable<bool> send_all(const Controls& controls) {
    for (const auto& control : controls)
      if (const bool sent = co_await send(control); !sent) co_return false;
    co_return true;
  }

  asio::awaitable<bool> send_paced(const Controls& controls, std::chrono::milliseconds pace) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (const auto& control : controls) {
      if (const bool sent = co_await send(control); !sent) co_return false;
      timer.expires_after(pace);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
  }

  asio::awaitable<void> converse() {
    const models::TransferControl auth = tc::Auth{true, "Trusted device", script_.version};
    if (const bool sent = co_await send(auth); !sent) co_return;
    auto start = co_await next_step();
    if (!start) co_return end(start.error().message);
    if (auto* announced = std::get_if<models::TransferStart>(&*start))
      log_.start = *announced;
    else
      co_return end("expected Start, got " + type_of(*start));
    if (script_.after_start) {
      (void)co_await send_all(*script_.after_start);
      co_return end("hang-up");
    }
    if (script_.version >= 12) {
      const models::TransferControl decision = script_.decision;
      if (const bool sent = co_await send(decision); !sent) co_return;
      if (!script_.decision.accepted) co_return end("hang-up");
    }
    if (script_.version >= 11) {
      for (bool done = false; !done;) {
        auto batch = co_await next_step();
        if (!batch) co_return end(batch.error().message);
        auto* renames = std::get_if<tc::RenameEntries>(&*batch);
        if (!renames) co_return end("expected RenameEntries, got " + type_of(*batch));
        ++log_.rename_batches;
        log_.renames.insert(log_.renames.end(), renames->renames.begin(), renames->renames.end());
        done = renames->done;
      }
    }
    for (bool done = false; !done;) {
      auto batch = co_await next_step();
      if (!batch) co_return end(batch.error().message);
      auto* entries = std::get_if<tc::PreflightEntries>(&*batch);
      if (!entries) co_return end("expected PreflightEntries, got " + type_of(*batch));
      log_.manifest_batches.push_back(entries->entries.size());
      log_.manifest.insert(log_.manifest.end(), entries->entries.begin(), entries->entries.end());
      done = entries->done;
      const models::TransferControl ack = tc::PreflightBatchAck{};
      if (const bool sent = co_await send(ack); !sent) co_return;
    }
    const models::TransferControl report = script_.report;
    if (const bool sent = co_await send(report); !sent) co_return;
    if (!script_.report.issues.empty()) co_return end("hang-up");
    if (script_.after_report) {
      (void)co_await send_all(*script_.after_report);
      co_return end("hang-up");
    }
    const models::TransferControl resume = script_.resume;
    if (const bool sent = co_await send(resume); !sent) co_return;
    if (const bool sent = co_await send_all(script_.inventory); !sent) co_return;
    co_await exchange_files();
  }

  asio::awaitable<void> exchange_files() {
    for (;;) {
      auto control = co_await next_step();
      if (!control) co_return end(control.error().message);
      if (std::holds_alternative<tc::Cancel>(*control)) co_return end("cancel");
      if (std::holds_alternative<tc::Finish>(*control)) {
        if (const bool sent =
                co_await send_paced(script_.before_receipt, script_.before_receipt_pace);
            !sent)
          co_return;
        if (script_.receipt) {
          const bool sent = co_await send(*script_.receipt);
          if (!sent) co_return;
        }
        co_return end("finish");
      }
      models::TransferEntry entry;
      bool compared = false;
      if (auto* plain = std::get_if<models::TransferEntry>(&*control)) {
        entry = *plain;
      } else if (auto* compare = std::get_if<tc::CompareEntry>(&*control)) {
        entry = compare->entry;
        compared = true;
      } else {
        co_return end("unexpected " + type_of(*control));
      }
      if (entry.directory) continue;
      if (script_.on_entry) script_.on_entry(entry.path);
      if (const bool going = co_await answer(entry, compared); !going) co_return;
    }
  }

  // Answers one file; false once the exchange ended.
  asio::awaitable<bool> answer(const models::TransferEntry& entry, bool compared) {
    std::string held = script_.saved.count(entry.path) ? script_.saved[entry.path] : "";
    Controls answers;
    if (auto scripted = script_.answers.find(entry.path); scripted != script_.answers.end()) {
      answers = scripted->second;
    } else if (compared && script_.identical.count(entry.path)) {
      answers = {tc::EntryReused{}};
    } else if (held.size() == entry.size && script_.saved.count(entry.path)) {
      answers = {tc::EntryReady{entry.size, true}};
    } else {
      answers = {tc::EntryReady{held.size(), false}};
    }
    if (const bool sent = co_await send_all(answers); !sent) co_return false;
    const auto* ready = answers.empty() ? nullptr : std::get_if<tc::EntryReady>(&answers.back());
    if (!ready || ready->completed) co_return true;
    co_return co_await take_file(entry, held.substr(0, ready->offset));
  }

  asio::awaitable<bool> take_file(const models::TransferEntry& entry, std::string assembled) {
    bool first = true;
    for (;;) {
      auto message = co_await platform::async::with_deadline(
          connection_->read_message(), script_.read_deadline, std::string("receiver timed out"));
      if (!message) {
        end(message.error().message);
        co_return false;
      }
      if (!message->empty() && (*message)[0] == DATA_KIND) {
        if (first && script_.on_first_data) script_.on_first_data(entry.path);
        if (first && !(co_await wait_for_disk())) {
          log_.files[entry.path] = assembled;
          co_return false;
        }
        first = false;
        log_.data_sizes.push_back(message->size() - 1);
        assembled.append(reinterpret_cast<const char*>(message->data()) + 1, message->size() - 1);
        if (auto limit = script_.hang_up_after.find(entry.path);
            limit != script_.hang_up_after.end() && assembled.size() >= limit->second) {
          log_.files[entry.path] = assembled;
          end("hang-up");
          co_return false;
        }
        continue;
      }
      auto control = decode_control(*message);
      if (!control) {
        end(control.error().message);
        co_return false;
      }
      log_.controls.push_back(type_of(*control));
      if (script_.on_control) script_.on_control(*control);
      if (std::holds_alternative<tc::Cancel>(*control)) {
        log_.files[entry.path] = assembled;
        end("cancel");
        co_return false;
      }
      auto* file_end = std::get_if<tc::FileEnd>(&*control);
      if (!file_end) continue;  // heartbeats and pause notices
      log_.files[entry.path] = assembled;
      const bool good = assembled.size() == entry.size && sha256_of(assembled) == file_end->sha256;
      const models::TransferControl ack =
          tc::FileAck{good, good ? "Verified" : "Checksum mismatch"};
      if (const bool sent = co_await send_paced(script_.before_ack, std::chrono::milliseconds(0));
          !sent) {
        co_return false;
      }
      co_return co_await send(ack);
    }
  }

  // What a receiver waiting for its disk says meanwhile (ScriptedReceiver::during_data), reading
  // nothing; false once the exchange ended.
  asio::awaitable<bool> wait_for_disk() {
    if (const bool sent = co_await send_paced(script_.during_data, script_.during_data_pace); !sent)
      co_return false;
    if (!script_.during_data.empty() && ending_of(script_.during_data.back())) {
      end("hang-up");
      co_return false;
    }
    if (script_.during_data_silence.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, script_.during_data_silence);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
  }

  // Reads until the sender hangs up; only once per stream.
  asio::awaitable<void> wait_for_hang_up() {
    for (;;) {
      auto message = co_await platform::async::with_deadline(
          connection_->read_message(), script_.read_deadline, std::string("still open"));
      if (!message) {
        if (message.error().message == "still open") end("sender left the connection open");
        co_return;
      }
    }
  }

  asio::ip::tcp::acceptor& acceptor_;
  state::KeelwayState state_;
  ReceiverScript script_;
  ReceiverLog& log_;
  TransferConnection* connection_ = nullptr;
};

}  // namespace halcyonbay::transfer::testing
