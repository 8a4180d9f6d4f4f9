#pragma once

// The desktop application: one process per user, one window. A second start hands over to the
// running one (which presents its window) and ends; the data folder's lock keeps two processes
// from ever writing one state file, even where no session bus can tell them apart.

namespace halcyonbay::app {

// Runs the application to its end and returns the process's exit status.
int run(int argc, char** argv);

}  // namespace halcyonbay::app
