#pragma once
// How long anything on this device waits on a disk that makes no progress: its own disk work (a
// received file's writes, its last sync and commit, hashing and checks that read nothing),
// counted from when a worker took the work up, and an older receiver's heartbeats whose count of
// its disk work stands still. A disk that moves is waited for however slow it is (its progress is
// counted in steps the slowest disk makes within this limit); one that makes no progress for this
// long has stalled (a hung network mount, a removed disk stuck in a sync), and nothing may wait
// on it without end: sends run in the queue one entry at a time.

#include <chrono>

namespace halcyonbay::transfer {

inline constexpr std::chrono::seconds DISK_WAIT_LIMIT{30};

}  // namespace halcyonbay::transfer
