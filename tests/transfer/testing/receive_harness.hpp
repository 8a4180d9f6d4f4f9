#pragma once

// One receiving device and a scripted sender over a real loopback connection: the receive runs
// on a runtime of its own (its disk work on the runtime's blocking pool) while the script plays
// the sender.
//
//   ReceiveHarness h;
//   Result<models::TransferControl> receipt = fail("not run");
//   Status ended = h.receive(h.start_of(files), [&](FakeSender& sender) {
//     return send_files(sender, files, receipt);
//   });

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "platform/async/runtime.hpp"
#include "support/connection_pair.hpp"
#include "support/device_states.hpp"
#include "support/recording_event_sink.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/testing/fake_sender.hpp"

namespace halcyonbay::transfer::testing {

namespace stdfs = std::filesystem;

// The receive, then its end of the connection closed, as the dispatcher closes it.
inline asio::awaitable<Status> receive_then_close(AdmittedReceive receive) {
  TransferConnection& connection = receive.connection;
  Status ended = co_await receive_admitted(std::move(receive));
  connection.close();
  co_return ended;
}

// A connection pair on the caller's executor, in an optional: a future needs a value it can
// default-construct.
inline asio::awaitable<std::optional<test_support::ConnectionPair>> optional_pair() {
  co_return co_await test_support::connection_pair();
}

// An honest sender of `files` (see FakeSender::transfer); the receipt or the first odd answer
// goes to `out`.
inline asio::awaitable<void> send_files(FakeSender& sender,
                                        std::map<std::string, std::string> files,
                                        Result<models::TransferControl>& out) {
  out = co_await sender.transfer(std::move(files));
}

class ReceiveHarness {
 public:
  using Script = std::function<asio::awaitable<void>(FakeSender&)>;

  // Before the runtime, so that they outlast it: disk work a receive let go of (a record change
  // on a disk that stood still) may still run, on them, until the runtime has joined its pool.
  test_support::Device device{"receiver"};
  ::test_support::RecordingEventSink events;
  platform::async::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  models::PairedDevice sender = sender_record();
  stdfs::path root = device.dir / "Received";
  std::string destination_name = "Received files";
  ReceiveServices services = ReceiveServices::standard();
  ManifestLimits limits;

  static models::PairedDevice sender_record() {
    models::PairedDevice peer;
    peer.id = "6f1c0b9a-5e3d-4c2b-8a19-0d7e6f5a4b3c";
    peer.display_name = "Studio Mac";
    peer.os = "linux";
    return peer;
  }

  // A start for these files (folders end in "/").
  static models::TransferStart start_of(
      const std::map<std::string, std::string>& files,
      std::string job_id = "0b6c2f5e-1a2b-4c3d-8e9f-000000000001") {
    models::TransferStart start;
    start.job_id = std::move(job_id);
    start.source_name = "Photos";
    start.protocol_version = models::PROTOCOL_VERSION;
    for (const auto& [path, content] : files) {
      if (path.ends_with("/")) continue;
      start.total_files += 1;
      start.total_bytes += content.size();
    }
    return start;
  }

  // Runs the receive of `start` against `script`; returns how the receive ended.
  Status receive(models::TransferStart start, const Script& script) {
    auto pair = *asio::co_spawn(runtime.executor(), optional_pair(), asio::use_future).get();
    // As admission found it: the sender is a paired device of the receiving one.
    device.trust(sender);
    // As the connection holds it: what the receive reads counts against the sender's share.
    auto slot = ReceiveSlot::take(*device.state, sender.id);
    if (!slot || !*slot) return fail("The sender holds every receive session already");
    AdmittedReceive admitted{runtime,          pair.receiver, *device.state, events,
                             std::move(start), sender,        **slot,        root,
                             destination_name, services,      limits};
    auto receiving = asio::co_spawn(asio::make_strand(runtime.context()),
                                    receive_then_close(std::move(admitted)), asio::use_future);
    sent = std::make_unique<FakeSender>(pair.sender);
    auto sending =
        asio::co_spawn(asio::make_strand(runtime.context()), script(*sent), asio::use_future);
    Status ended = receiving.get();
    sending.get();
    return ended;
  }

  // The sender of the last receive, with its notes (heartbeats, offsets, resume answer).
  std::unique_ptr<FakeSender> sent;

  // Read in bulk: character by character, an unoptimised build spends long on large files.
  std::string read(const stdfs::path& relative) const {
    std::ifstream in(root / relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
  }

  // Every regular file below the receive folder, by relative path.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(root)) return out;
    for (const auto& item : stdfs::recursive_directory_iterator(root)) {
      const std::string relative = stdfs::relative(item.path(), root).string();
      if (item.is_directory()) {
        out[relative + "/"] = "";
      } else {
        out[relative] = read(relative);
      }
    }
    return out;
  }

  std::vector<models::TransferProgress> progress() const {
    std::vector<models::TransferProgress> out;
    for (const auto& event : events.events()) {
      if (event.name != models::event_name::TransferProgress) continue;
      out.push_back(*models::codec::from_json<models::TransferProgress>(event.payload));
    }
    return out;
  }

  stdfs::path journal(const std::string& job_id) const {
    return *receive_checkpoint_path(*device.state, job_id, sender.id);
  }
};

}  // namespace halcyonbay::transfer::testing
