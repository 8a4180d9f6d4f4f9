#pragma once

// A limit on the size of any file this process writes, for as long as it lives: a write beyond it
// fails with "File too large (os error 27)", as a write to a full or failing disk fails part way,
// without a file system of the test's own. The signal such a write raises is ignored meanwhile.
//
//   FileSizeLimit limit(4096);  // every thread of the process is held to it

#include <signal.h>
#include <sys/resource.h>

namespace halcyonbay::test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }

  void lift() {
    if (lifted_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
    lifted_ = true;
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool lifted_ = false;
};

}  // namespace halcyonbay::test_support
