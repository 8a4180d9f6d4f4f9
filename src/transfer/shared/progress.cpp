/*
 * Builds progress events and hands them to the event sink, at once for a status change and from a
 * timer for bytes moved. The data loop adds to counters in a shared block, a ticker coroutine
 * drains them at each tick, and stop drains them once more before it clears the sink pointer. The
 * reporter and the coroutine each hold the shared block and the ticker by shared_ptr, so the
 * coroutine can finish after the reporter is gone.
 */
#include "transfer/shared/progress.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "models/codec/codec.hpp"

namespace halcyonbay::transfer {

namespace {

constexpr std::chrono::milliseconds kTickInterval{100};

models::TransferProgress event_of(const ProgressLabels& labels, std::uint64_t payload_delta) {
  models::TransferProgress event;
  event.payload_delta = payload_delta;
  event.job_id = labels.job_id;
  event.direction = labels.direction;
  event.source_name = labels.source_name;
  event.peer_name = labels.peer_name;
  return event;
}

}  // namespace

void emit_progress(EventSink& events, power::PowerManager* keep_awake, const ProgressLabels& labels,
                   const ProgressStatus& status) {
  if (keep_awake != nullptr) keep_awake->progress(labels.job_id, labels.direction, status.status);
  models::TransferProgress event = event_of(labels, 0);
  event.status = status.status;
  event.current_file = status.current_file;
  event.bytes_done = status.bytes_done;
  event.total_bytes = status.total_bytes;
  event.files_done = status.files_done;
  event.total_files = status.total_files;
  event.message = status.message;
  (void)events.emit(models::event_name::TransferProgress, models::codec::to_json(event));
}

PayloadProgressShared::PayloadProgressShared(EventSink& sink, ProgressLabels job_labels,
                                             std::uint64_t bytes, std::uint64_t files)
    : labels(std::move(job_labels)), total_bytes(bytes), total_files(files), events(&sink) {}

void emit_pending_payload(PayloadProgressShared& shared) {
  // Pairs with the release add in add_payload: the totals stored before a delta taken here are
  // visible to the relaxed loads below.
  std::uint64_t delta = shared.pending.exchange(0, std::memory_order_acquire);
  if (delta == 0) return;
  models::TransferProgress event = event_of(shared.labels, delta);
  {
    // Copying all three texts under one lock keeps an event from mixing those of two set_context
    // calls.
    std::shared_lock lock(shared.context_lock);
    event.current_file = shared.context.current_file;
    event.status = shared.context.status;
    event.message = shared.context.message;
  }
  event.bytes_done = shared.bytes_done.load(std::memory_order_relaxed);
  event.total_bytes = shared.total_bytes;
  event.files_done = shared.files_done.load(std::memory_order_relaxed);
  event.total_files = shared.total_files;
  std::string payload = models::codec::to_json(event);
  // Held during the emit, so once stop has cleared the pointer under this lock, no emit is running
  // and none can start.
  std::lock_guard lock(shared.emit_lock);
  if (shared.events != nullptr)
    (void)shared.events->emit(models::event_name::TransferProgress, std::move(payload));
}

// The timer lives on a strand of its own; it is touched only from that strand.
struct PayloadProgressReporter::Ticker {
  explicit Ticker(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer{strand};
  bool stopped = false;
};

PayloadProgressReporter::PayloadProgressReporter(asio::any_io_executor executor, EventSink& events,
                                                 ProgressLabels labels, std::uint64_t total_bytes,
                                                 std::uint64_t total_files)
    : shared_(std::make_shared<PayloadProgressShared>(events, std::move(labels), total_bytes,
                                                      total_files)),
      ticker_(std::make_shared<Ticker>(std::move(executor))) {
  // Captures nothing: the coroutine frame keeps its parameters, whereas captures would die with
  // this lambda when the constructor returns.
  auto run = [](std::shared_ptr<Ticker> ticker,
                std::shared_ptr<PayloadProgressShared> shared) -> asio::awaitable<void> {
    auto due = std::chrono::steady_clock::now();
    while (true) {
      // Counted from the previous due time, not from now, so the time spent emitting does not add
      // up: ticks aim at 100, 200 and 300 ms after the start.
      due += kTickInterval;
      ticker->timer.expires_at(due);
      std::error_code ignored;  // a cancel is told apart by `stopped`
      co_await ticker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      // Also catches a wait that had already completed when cancel was called, which cancel can no
      // longer end with an error.
      if (ticker->stopped) co_return;
      emit_pending_payload(*shared);
    }
  };
  asio::co_spawn(ticker_->strand, run(ticker_, shared_), asio::detached);
}

PayloadProgressReporter::~PayloadProgressReporter() {
  stop();
}

void PayloadProgressReporter::set_context(std::string current_file, std::string status,
                                          std::string message) {
  std::unique_lock lock(shared_->context_lock);
  shared_->context.current_file = std::move(current_file);
  shared_->context.status = std::move(status);
  shared_->context.message = std::move(message);
}

void PayloadProgressReporter::stop() {
  // A null ticker means already stopped, so the destructor does nothing after an explicit stop.
  if (!ticker_) return;
  // Has to come before the sink pointer is cleared, or the last bytes would go unreported.
  emit_pending_payload(*shared_);
  {
    std::lock_guard lock(shared_->emit_lock);
    shared_->events = nullptr;
  }
  // Posted because the timer and the flag belong to the strand; the captured pointer keeps the
  // ticker alive past the reset below.
  asio::post(ticker_->strand, [ticker = ticker_] {
    ticker->stopped = true;
    ticker->timer.cancel();
  });
  ticker_.reset();
}

}  // namespace halcyonbay::transfer
