#pragma once

// Turns a device's transfer events into the test peer's output lines, one per event, flushed at
// once so that a driver reading the pipe follows the job as it runs:
//
//   started job=J direction=Sent                     the job's first event
//   status job=J direction=D status=S files=F/N bytes=B/T message=TEXT
//   progress job=J direction=D files=F bytes=B       file data moved (at most every 100 ms)
//   complete job=J direction=D files=F bytes=B       the job reached "Completed"
//
// Texts come last on a line and run to its end.

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "common/event_sink.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"

namespace halcyonbay::test_peer {

// Writes one line to standard output and flushes it; safe from any thread.
inline void print_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class LineEventSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override {
    if (event != models::event_name::TransferProgress) return {};
    auto progress = models::codec::from_json<models::TransferProgress>(payload_json);
    if (!progress) return {};
    const auto& p = *progress;
    const std::string job = "job=" + p.job_id + " direction=" + p.direction;
    if (first_event(p.job_id)) print_line("started " + job);
    if (p.payload_delta > 0) {
      print_line("progress " + job + " files=" + std::to_string(p.files_done) +
                 " bytes=" + std::to_string(p.bytes_done));
      return {};
    }
    print_line("status " + job + " status=" + p.status + " files=" + std::to_string(p.files_done) +
               "/" + std::to_string(p.total_files) + " bytes=" + std::to_string(p.bytes_done) +
               "/" + std::to_string(p.total_bytes) + " message=" + p.message);
    if (p.status == "Completed")
      print_line("complete " + job + " files=" + std::to_string(p.files_done) +
                 " bytes=" + std::to_string(p.bytes_done));
    return {};
  }

 private:
  bool first_event(const std::string& job) {
    std::lock_guard lock(mutex_);
    return seen_.insert(job).second;
  }

  std::mutex mutex_;
  std::set<std::string> seen_;
};

}  // namespace halcyonbay::test_peer
