#include "support/skipped_tests.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halcyonbay::test_support {
namespace {

// One line, written whole by a single write, so that lines of processes that append at once do
// not mingle.
void log_skipped(std::string name, std::string_view reason) {
  const char* path = std::getenv("HB_SKIPPED_LOG");
  if (path == nullptr || *path == '\0') return;
  std::string line = std::move(name) + ": ";
  for (const char c : reason)
    line += c == '\n' ? ' ' : c;
  while (line.ends_with(' '))
    line.pop_back();
  line += '\n';
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

class SkippedTestLog : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped()) reason = part.message();
    }
    log_skipped(std::string(test.test_suite_name()) + "." + test.name(),
                reason.empty() ? "skipped without a reason" : reason);
  }
};

// Before main, so before GoogleTest runs a test.
const bool skipped_test_log_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedTestLog);
  return true;
}();

}  // namespace

void note_skipped_case(std::string_view what, std::string_view why) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "?") + " (" +
      std::string(what) + ")";
  std::printf("[ SKIPPED  ] %s: %.*s\n", name.c_str(), static_cast<int>(why.size()), why.data());
  log_skipped(name, why);
}

}  // namespace halcyonbay::test_support
