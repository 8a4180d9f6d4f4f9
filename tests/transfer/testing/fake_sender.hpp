#pragma once

// A scripted sender that speaks the real transfer protocol on its end of a connection, for tests
// of the receiving side: it writes exactly what a test tells it (also what no honest sender
// would) and reads the receiver's answers, noting every heartbeat on the way.
//
//   FakeSender sender(connection);
//   const std::vector<models::TransferEntry> entries = {file("a.txt", 5)};
//   auto report = co_await sender.manifest(entries);
//   auto resume = co_await sender.resume();
//   auto ack = co_await sender.file("a.txt", "hello");
//   auto receipt = co_await sender.finish();

#include <asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/transfer_control.hpp"
#include "platform/async/deadline.hpp"
#include "platform/crypto/sha256.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/testing/sha256_of.hpp"

namespace halcyonbay::transfer::testing {

namespace tc = models::transfer_control;

inline models::TransferEntry file(std::string path, std::uint64_t size) {
  return {std::move(path), size, false};
}
inline models::TransferEntry folder(std::string path) {
  return {std::move(path), 0, true};
}

// The name of a control, for messages.
inline std::string name_of(const models::TransferControl& control) {
  std::string json = models::codec::to_json(control);
  auto start = json.find(':') + 2;
  return json.substr(start, json.find('"', start) - start);
}

struct ResumeAnswer {
  tc::ResumeState state;
  std::vector<models::TransferEntry> held;  // every ResumeEntries batch, in order
  std::size_t batches = 0;
};

class FakeSender {
 public:
  explicit FakeSender(TransferConnection& connection) : connection_(connection) {}

  TransferConnection& connection() { return connection_; }

  std::vector<std::string> heartbeats;  // the texts of PreparationProgress, in order
  std::size_t keep_alives = 0;

  asio::awaitable<Status> send(models::TransferControl control) {
    co_return co_await write_control(connection_, control);
  }

  // File bytes as data messages of at most 61,440 bytes.
  asio::awaitable<Status> data(std::string_view bytes) {
    constexpr std::size_t kPiece = 61'440;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      const std::size_t size = std::min(kPiece, bytes.size() - at);
      platform::crypto::Bytes message(size + 1);
      message[0] = DATA_KIND;
      std::copy_n(bytes.data() + at, size, message.begin() + 1);
      const platform::crypto::ByteView view(message);
      if (Status written = co_await write_data(connection_, std::span(&view, 1)); !written) {
        co_return written;
      }
    }
    co_return Status{};
  }

  // The next control that is not a heartbeat; PreflightBlocked comes back as it is.
  asio::awaitable<Result<models::TransferControl>> next(
      std::chrono::steady_clock::duration deadline = std::chrono::seconds(30)) {
    // A stream that ended stays ended: reading it again would wait for nothing.
    if (ended_) co_return *ended_;
    while (true) {
      auto message = co_await platform::async::with_deadline(connection_.read_message(), deadline,
                                                             std::string("test read timed out"));
      if (!message) {
        ended_ = message.error();
        co_return message.take_error();
      }
      auto control = decode_control(*message);
      if (!control) co_return control;
      if (auto* progress = std::get_if<tc::PreparationProgress>(&*control)) {
        heartbeats.push_back(progress->message);
        continue;
      }
      if (std::holds_alternative<tc::KeepAlive>(*control)) {
        ++keep_alives;
        continue;
      }
      co_return control;
    }
  }

  // The next control, which must be a T.
  template <class T>
  asio::awaitable<T> expect() {
    auto control = co_await next();
    if (!control) throw std::runtime_error("expected an answer: " + control.error().message);
    if (auto* wanted = std::get_if<T>(&*control)) co_return std::move(*wanted);
    throw std::runtime_error("unexpected answer " + models::codec::to_json(*control));
  }

  // The manifest in batches of `per_batch`, each acknowledged, then the preflight result.
  asio::awaitable<Result<models::TransferControl>> manifest(std::vector<models::TransferEntry> all,
                                                            std::size_t per_batch = 256) {
    std::size_t at = 0;
    do {
      const std::size_t end = std::min(all.size(), at + per_batch);
      const models::TransferControl batch =
          tc::PreflightEntries{{all.begin() + at, all.begin() + end}, end == all.size()};
      if (Status sent = co_await send(batch); !sent) co_return sent.take_error();
      auto ack = co_await next();
      if (!ack || !std::holds_alternative<tc::PreflightBatchAck>(*ack)) co_return ack;
      at = end;
    } while (at < all.size());
    co_return co_await next();
  }

  asio::awaitable<ResumeAnswer> resume() {
    ResumeAnswer answer;
    answer.state = co_await expect<tc::ResumeState>();
    while (true) {
      auto batch = co_await expect<tc::ResumeEntries>();
      ++answer.batches;
      answer.held.insert(answer.held.end(), batch.entries.begin(), batch.entries.end());
      if (batch.done) co_return answer;
    }
  }

  // One file: Entry, then, unless the receiver holds it already, its data from the offset the
  // receiver asks for, FileEnd with `digest` (the content's own by default), and the answer.
  // Returns that answer, or the EntryReady of a file the receiver already holds.
  asio::awaitable<Result<models::TransferControl>> file(std::string path, std::string content,
                                                        std::optional<std::string> digest = {}) {
    const models::TransferControl entry = models::TransferEntry{path, content.size(), false};
    if (Status sent = co_await send(entry); !sent) co_return sent.take_error();
    co_return co_await file_data(content, std::move(digest));
  }

  // The rest of a file after its Entry or CompareEntry was written.
  asio::awaitable<Result<models::TransferControl>> file_data(
      std::string content, std::optional<std::string> digest = {}) {
    auto ready = co_await next();
    if (!ready) co_return ready;
    auto* at = std::get_if<tc::EntryReady>(&*ready);
    if (at == nullptr || at->completed) co_return ready;
    offsets.push_back(at->offset);
    if (Status sent = co_await data(std::string_view(content).substr(at->offset)); !sent) {
      co_return sent.take_error();
    }
    const models::TransferControl end = tc::FileEnd{digest.value_or(sha256_of(content))};
    if (Status sent = co_await send(end); !sent) co_return sent.take_error();
    co_return co_await next();
  }

  asio::awaitable<Result<models::TransferControl>> finish() {
    const models::TransferControl finish = tc::Finish{};
    if (Status sent = co_await send(finish); !sent) co_return sent.take_error();
    co_return co_await next();
  }

  // A whole honest transfer of `files` (relative path → content; folders end in "/"), in map
  // order, after `start` was accepted. Returns the receipt or the first unexpected answer.
  asio::awaitable<Result<models::TransferControl>> transfer(
      std::map<std::string, std::string> files) {
    std::vector<models::TransferEntry> manifest_entries;
    for (const auto& [path, content] : files) {
      if (path.ends_with("/")) {
        manifest_entries.push_back(testing::folder(path.substr(0, path.size() - 1)));
      } else {
        manifest_entries.push_back(testing::file(path, content.size()));
      }
    }
    auto result = co_await manifest(manifest_entries);
    if (!result || !std::holds_alternative<preflight::PreflightReport>(*result)) co_return result;
    report = std::get<preflight::PreflightReport>(*result);
    if (!report.issues.empty()) co_return co_await next();
    resumed = co_await resume();
    std::map<std::string, std::uint64_t> held;
    for (const auto& e : resumed.held)
      held[e.path] = e.size;
    for (const auto& entry : manifest_entries) {
      if (entry.directory) {
        const models::TransferControl control = entry;
        if (Status sent = co_await send(control); !sent) co_return sent.take_error();
        continue;
      }
      if (held.contains(entry.path)) continue;
      auto answer = co_await file(entry.path, files.at(entry.path));
      if (!answer) co_return answer;
      auto* ack = std::get_if<tc::FileAck>(&*answer);
      auto* ready = std::get_if<tc::EntryReady>(&*answer);
      if (!(ack && ack->accepted) && !(ready && ready->completed)) co_return answer;
    }
    co_return co_await finish();
  }

  // Every answer until the receiver closes the connection.
  asio::awaitable<std::vector<models::TransferControl>> drain() {
    std::vector<models::TransferControl> answers;
    while (true) {
      auto control = co_await next();
      if (!control) co_return answers;
      answers.push_back(std::move(*control));
    }
  }

  preflight::PreflightReport report;
  ResumeAnswer resumed;
  std::vector<std::uint64_t> offsets;  // of every EntryReady that asked for data

 private:
  TransferConnection& connection_;
  std::optional<Error> ended_;
};

}  // namespace halcyonbay::transfer::testing
