/*
 * Runs a real send job against a scripted peer inside one test process and then reads back what
 * the run left behind. A test may first add a schedule entry, edit the peer record or change the
 * timings; `send` then drives both ends to completion on one io_context and returns the sender's
 * result. Afterwards the receiver's log, the ledger file, the recorded events and the persisted
 * state can be inspected. One fixed job id ties these together, so the schedule, ledger and job
 * lookups all concern the same transfer.
 */
#pragma once

// Two paired devices on loopback for tests of the sender: ana sends through the real send job,
// ben answers with a scripted receiver. Sharing is on for ana (in memory only: nothing listens
// or announces); her record of ben points at the receiver's loopback port.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "ledger/location.hpp"
#include "ledger/records.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/scheduled_transfer.hpp"
#include "platform/async/runtime.hpp"
#include "support/device_states.hpp"
#include "support/recording_event_sink.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sender/send_job.hpp"
#include "transfer/testing/scripted_receiver.hpp"

namespace halcyonbay::transfer::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kJob = "2d1c9b7e-5a4f-4e3d-9c2b-1a0f9e8d7c6b";

class SenderTest : public ::testing::Test {
 protected:
  // The acceptor is already bound when this body runs, so its real port can go into ana's record.
  // The edited record is a copy and must be handed back through `trust`. A failed `enable` is
  // recorded as a test failure, but construction carries on.
  SenderTest() {
    test_support::pair(ana, ben);
    auto record = *ana.peer(ben_id());
    record.address = format("127.0.0.1:{}", acceptor.local_endpoint().port());
    ana.trust(record);
    EXPECT_TRUE((*ana.state)->network_safety.enable(60).ok());
    timings.pause_step = 10ms;
  }

  std::string ben_id() const { return ben.identity().device_id; }
  state::KeelwayState& state() { return *ana.state; }

  // Ana's record of ben, changed by `edit`.
  template <class Edit>
  void edit_ben(Edit edit) {
    auto record = *ana.peer(ben_id());
    edit(record);
    ana.trust(record);
  }

  // Ana's own entry for the job, as the queue would have made it.
  void add_schedule(models::ConflictPolicy policy = models::ConflictPolicy::KeepBoth) {
    // The constructor adds no entry, so a test that needs one calls this before `send`. A second
    // call appends another entry with the same id: `schedule` then returns the first, while
    // `edit_schedule` changes both.
    models::ScheduledTransfer entry;
    entry.id = std::string(kJob);
    entry.direction = std::string(models::schedule_direction::Outgoing);
    entry.kind = std::string(models::transfer_kind::Queued);
    entry.paths = {source.path().string()};
    entry.peer_id = ben_id();
    entry.peer_name = "ben";
    entry.conflict_policy = policy;
    // Fixed totals, not measured from `source`, so they differ from what a small test folder
    // really holds.
    entry.file_count = 1'000;
    entry.total_bytes = 1'000'000'000;
    entry.status = "Running";
    (void)state()->persisted.with_write(
        [&](state::PersistedState& persisted) { persisted.schedules.push_back(entry); });
  }
  // Matches on direction as well as id, and returns a copy, so changing the result leaves the
  // stored entry as it was.
  std::optional<models::ScheduledTransfer> schedule(
      std::string_view direction = models::schedule_direction::Outgoing) {
    auto persisted = state()->persisted.snapshot();
    for (const auto& entry : persisted->schedules)
      if (entry.id == kJob && entry.direction == direction) return entry;
    return std::nullopt;
  }
  template <class Edit>
  void edit_schedule(Edit edit) {
    (void)state()->persisted.with_write([&](state::PersistedState& persisted) {
      for (auto& entry : persisted.schedules)
        if (entry.id == kJob && entry.direction == models::schedule_direction::Outgoing)
          edit(entry);
    });
  }

  // Sends `paths` (default: the whole source folder) to the scripted receiver.
  Result<models::TransferResult> send(ReceiverScript script, std::vector<std::string> paths = {}) {
    if (paths.empty()) paths = {source.path().string()};
    // Clears the log of an earlier `send`, so a test that sends twice sees only the latest run.
    received = ReceiverLog{};
    std::optional<Result<models::TransferResult>> result;
    test_support::run_async(context, [&]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      ScriptedReceiver receiver(acceptor, *ben.state, std::move(script), received);
      // Deferred operations start only when the group launches them. Waiting for all means both
      // sides have ended before `run_async` returns: the log is final, and neither coroutine
      // outlives the locals it refers to.
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, run_sender(paths, result), asio::experimental::deferred),
          asio::co_spawn(executor, receiver.run(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    });
    return std::move(*result);
  }

  // Runs the send job with no receiver at all: for failures before any connection.
  Result<models::TransferResult> send_alone(std::vector<std::string> paths = {}) {
    // The acceptor still listens here although nobody accepts, so a job that did connect would
    // find an open port and a silent peer instead of a refusal.
    if (paths.empty()) paths = {source.path().string()};
    std::optional<Result<models::TransferResult>> result;
    test_support::run_async(context,
                            [&]() -> asio::awaitable<void> { co_await run_sender(paths, result); });
    return std::move(*result);
  }

  // `paths` is taken by value so the coroutine frame owns it; `result` is a reference and must
  // outlive the run.
  asio::awaitable<void> run_sender(std::vector<std::string> paths,
                                   std::optional<Result<models::TransferResult>>& result) {
    result = co_await send_paths_with_options(runtime, events, state(), ben_id(), std::move(paths),
                                              std::string(kJob), false, std::nullopt, timings);
  }

  // The lines of the job's sent ledger, decoded.
  std::vector<ledger::LedgerRecord> ledger_lines() {
    std::vector<ledger::LedgerRecord> lines;
    const auto path = ana.dir / "data" / std::string(ledger::kLedgerFolderName) /
                      (ledger::ledger_id("Sent", kJob) + ".jsonl");
    // A ledger that was not written yields an empty list, since the first read fails. Lines that
    // do not decode are skipped, so compare counts with that in mind.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      auto record = models::codec::from_json<ledger::LedgerRecord>(line);
      if (record) lines.push_back(std::move(*record));
    }
    return lines;
  }
  // The outcomes of the ledger's entry lines and its trailers, in order ("trailer:Completed").
  std::vector<std::string> ledger_outline() {
    // A header gives "header" and an entry for a.txt with outcome X gives "a.txt:X".
    std::vector<std::string> outline;
    for (const auto& line : ledger_lines()) {
      if (std::holds_alternative<ledger::LedgerHeader>(line)) outline.push_back("header");
      if (auto* entry = std::get_if<ledger::LedgerEntry>(&line))
        outline.push_back(entry->path + ":" + entry->outcome);
      if (auto* trailer = std::get_if<ledger::LedgerTrailer>(&line))
        outline.push_back("trailer:" + trailer->outcome);
    }
    return outline;
  }

  // Every "transfer-progress" message of a status event, in order.
  std::vector<std::string> progress_messages() {
    std::vector<std::string> messages;
    for (const auto& event : events.events()) {
      if (event.name != "transfer-progress") continue;
      auto progress = models::codec::from_json<models::TransferProgress>(event.payload);
      // Events with a nonzero `payload_delta` report moved bytes and are left out, as are payloads
      // that do not decode.
      if (progress && progress->payload_delta == 0) messages.push_back(progress->message);
    }
    return messages;
  }

  bool job_registered() {
    auto jobs = state()->jobs.snapshot();
    return jobs && jobs->count(std::string(kJob)) > 0;
  }

  test_support::Device ana{"ana"}, ben{"ben"};
  test_support::TempDir source{"source"};
  asio::io_context context;
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  // `context` must stay declared above, because the acceptor is built on it and has to be
  // destroyed first.
  asio::ip::tcp::acceptor acceptor{context,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  platform::async::Runtime runtime;
  ::test_support::RecordingEventSink events;
  // Read at each run, so a test changes these before calling `send` or `send_alone`.
  SendTimings timings;
  ReceiverLog received;
};

}  // namespace halcyonbay::transfer::testing
