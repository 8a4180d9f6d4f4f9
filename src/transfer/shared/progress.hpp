#pragma once

// "transfer-progress": how a running send, receive or local copy tells the page what it does.
//
// Status events mark a change of stage or message; they also tell the keep-awake manager whether
// the job is in an active stage. Payload events report file bytes moved: the data loop only adds
// to an atomic counter, and a ticker turns what accumulated into at most one event per 100 ms, so
// the event rate stays bounded however small the pieces of data are.

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/event_sink.hpp"
#include "models/event_payloads.hpp"
#include "power/power_manager.hpp"

namespace halcyonbay::transfer {

// What stays the same in every event of one job.
struct ProgressLabels {
  std::string job_id;
  std::string direction;  // "Sent", "Received" or "Local"; also the job's keep-awake label
  std::string source_name;
  std::string peer_name;
};

// One status event's fields beyond the labels.
struct ProgressStatus {
  std::string status;
  std::string current_file;
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
  std::string message;
};

// Reports the stage to `keep_awake` (when there is one), then emits a status event (payload delta
// 0). A failed emit is ignored: progress never fails a job.
void emit_progress(EventSink& events, power::PowerManager* keep_awake, const ProgressLabels& labels,
                   const ProgressStatus& status);

// The texts that later payload events carry.
struct PayloadProgressContext {
  std::string current_file;
  std::string status = "Transferring";
  std::string message;
};

// Shared between a job's data loop and its ticker. The data loop stores bytes_done and files_done
// and then adds the piece's size to pending; the emitter takes pending by exchange with 0, so a
// tick and a final flush never report the same byte twice.
struct PayloadProgressShared {
  PayloadProgressShared(EventSink& events, ProgressLabels labels, std::uint64_t total_bytes,
                        std::uint64_t total_files);

  const ProgressLabels labels;
  const std::uint64_t total_bytes;
  const std::uint64_t total_files;
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> pending{0};

  std::shared_mutex context_lock;
  PayloadProgressContext context;

  // Guards `events`, which is cleared when the reporter closes: the ticker may outlive the
  // reporter by a moment and must not reach a sink that is gone.
  std::mutex emit_lock;
  EventSink* events;
};

// Sends one payload event when bytes are pending; otherwise nothing.
void emit_pending_payload(PayloadProgressShared& shared);

// Owned by one job from the moment file data starts to move until the job ends. Destroying it
// reports the bytes still pending and stops the ticker; nothing is emitted after that.
class PayloadProgressReporter {
 public:
  // Starts the ticker on `executor` (a task of its own that only ever does an exchange while no
  // bytes move).
  PayloadProgressReporter(asio::any_io_executor executor, EventSink& events, ProgressLabels labels,
                          std::uint64_t total_bytes, std::uint64_t total_files);
  ~PayloadProgressReporter();
  PayloadProgressReporter(const PayloadProgressReporter&) = delete;
  PayloadProgressReporter& operator=(const PayloadProgressReporter&) = delete;

  // Replaces the three texts of later payload events.
  void set_context(std::string current_file, std::string status, std::string message);

  // After each piece of file data: the job's totals so far, then the piece's size.
  void add_payload(std::uint64_t bytes_done, std::uint64_t files_done, std::uint64_t delta) {
    shared_->bytes_done.store(bytes_done, std::memory_order_relaxed);
    shared_->files_done.store(files_done, std::memory_order_relaxed);
    shared_->pending.fetch_add(delta, std::memory_order_release);
  }

  PayloadProgressShared& shared() { return *shared_; }

  // Flushes pending bytes, stops the ticker and closes the sink; the destructor does it too.
  void stop();

 private:
  struct Ticker;
  std::shared_ptr<PayloadProgressShared> shared_;
  std::shared_ptr<Ticker> ticker_;
};

}  // namespace halcyonbay::transfer
