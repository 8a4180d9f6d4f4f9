#pragma once

// A child process whose output lines a test or benchmark follows: started with its standard
// output on a pipe that a thread of its own drains, read line by line with a deadline, killed or
// waited for with the resources it used.
//
//   test_support::PeerProcess peer({HB_TRANSFER_PEER, "receive", dir});
//   auto line = peer.wait_for("listening ", 10s);   // the first line with that prefix
//   peer.kill();
//   auto ended = peer.wait();                         // exit status, CPU time, peak memory;
//                                                     // peer.lines() then holds all it wrote

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace halcyonbay::test_support {

// The value of `key=` on an output line: up to the next space, or, for "message", to the end.
inline std::optional<std::string> line_field(std::string_view line, std::string_view key) {
  std::string wanted = " ";
  wanted += key;
  wanted += '=';
  const auto at = line.find(wanted);
  if (at == std::string_view::npos) return std::nullopt;
  auto value = line.substr(at + wanted.size());
  if (key != "message") value = value.substr(0, value.find(' '));
  return std::string(value);
}

class PeerProcess {
 public:
  struct Ended {
    int status = 0;  // as waitpid reports it
    // The end was seen whole: waitpid reported it, and every line the process wrote is read.
    // An end not seen whole is neither success nor a kill.
    bool seen = false;
    double cpu_seconds = 0;
    long peak_kib = 0;
    bool exited_ok() const { return seen && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool killed() const { return seen && WIFSIGNALED(status); }
  };

  explicit PeerProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + args[0]);
    }
    // Read all the time, so that a child never blocks on a full pipe while nobody listens.
    reader_ = std::thread([this, fd = fds[0]] { read_all(fd); });
  }
  ~PeerProcess() {
    if (!ended_) {
      kill();
      (void)wait();
    }
    reader_.join();
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next output line, or nothing once the output ended or `timeout` passed.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return next_ < lines_.size() || closed_; });
    if (next_ >= lines_.size()) return std::nullopt;
    return lines_[next_++];
  }

  // The first coming line that starts with `prefix` and satisfies `accept`; nothing when none
  // came in time.
  template <class Accept>
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds timeout,
                                      Accept accept) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
      if (!line) return std::nullopt;
      if (line->starts_with(prefix) && accept(*line)) return line;
    }
  }
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds timeout) {
    return wait_for(prefix, timeout, [](const std::string&) { return true; });
  }

  pid_t pid() const { return pid_; }

  void kill() {
    if (!ended_) ::kill(pid_, SIGKILL);
  }
  Ended wait() {
    if (ended_) return *ended_;
    Ended ended;
    rusage usage{};
    pid_t waited;
    do {
      waited = ::wait4(pid_, &ended.status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    ended.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ended.peak_kib = usage.ru_maxrss;
    // The reader may not have taken the last lines from the pipe yet; lines() after wait() holds
    // them all. A descendant still holding the pipe open is waited for only up to a bound on a hang.
    std::unique_lock lock(mutex_);
    const bool all_read = arrived_.wait_for(lock, std::chrono::minutes(3), [&] { return closed_; });
    ended.seen = waited == pid_ && all_read;
    ended_ = ended;
    return ended;
  }

  // Every line read so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void read_all(int fd) {
    std::string pending;
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::lock_guard lock(mutex_);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      arrived_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::optional<Ended> ended_;
};

}  // namespace halcyonbay::test_support
