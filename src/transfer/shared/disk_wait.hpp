#pragma once
// How long anything on this device waits on a disk that shows no progress: a peer's heartbeats
// that only say its disk is busy, or this device's own hashing and checks that read nothing.
// A working disk finishes that work in seconds: a file's data went to write-back as it came, so
// its last sync has little left, and a hash stops within one read once its receive ended. A disk
// that takes longer has stalled (a hung network mount, a removed disk stuck in a sync), and
// nothing may wait on it without end: sends run in the queue one entry at a time.

#include <chrono>

namespace halcyonbay::transfer {

inline constexpr std::chrono::seconds DISK_WAIT_LIMIT{30};

}  // namespace halcyonbay::transfer
