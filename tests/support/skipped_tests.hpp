#pragma once

// CTest runs each suite in one process and reports it passed whatever its tests skipped. So every
// test that skips, and every case a test leaves out, is also written as one line "name: reason" to
// the file HB_SKIPPED_LOG names, if it names one; scripts/test prints them after CTest. Any number
// of test processes may append to it at once.
//
//   test_support::note_skipped_case("a file without permission", "why it cannot run here");

#include <string_view>

namespace halcyonbay::test_support {

// For a case that the running test leaves out while its others run: says so on standard output,
// as GoogleTest does for a skipped test, and adds "Suite.Test (what): why" to the log.
void note_skipped_case(std::string_view what, std::string_view why);

}  // namespace halcyonbay::test_support
