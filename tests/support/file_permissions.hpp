#pragma once

// Permission bits bind the test program as they bind any user, root included. CI runs the tests
// as root, which passes every permission bit, so what a user meets in a file or folder they may
// not use would otherwise be checked nowhere. At start, before any thread is made (each inherits
// it), the program therefore gives up root's bypass of permission bits: the capabilities
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER. Whatever else root may do stays, and a
// program it starts (unshare, mount, a peer process) has every capability again, as a root
// process's capabilities come back at exec.
//
//   if (!test_support::file_permissions_bind())
//     GTEST_SKIP() << test_support::why_file_permissions_do_not_bind();

#include <string>

namespace halcyonbay::test_support {

// Whether permission bits bind this process, as they bind every user but root.
bool file_permissions_bind();
// Why they do not: "" when they do.
std::string why_file_permissions_do_not_bind();

}  // namespace halcyonbay::test_support
