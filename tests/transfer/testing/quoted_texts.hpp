#pragma once

// Sentences the transfer tests expect word for word, written out here rather than taken from the
// code under test so that a changed text fails a test.

#include <string>

namespace halcyonbay::transfer::testing {

inline const std::string kIdentityChanged =
    "The other device's identity no longer matches the paired device. Pair it again before "
    "transferring.";

inline const std::string kBlocked = "Pre-transfer checks need attention: ";

}  // namespace halcyonbay::transfer::testing
