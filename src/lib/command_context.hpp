#pragma once

// What every command body receives besides its arguments: the shared state, the application
// handle and the runtime that runs tasks and blocking work. All three outlive every command.

#include "lib/app_handle.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::lib {

struct CommandContext {
  state::KeelwayState state;
  AppHandle* app;
  platform::async::Runtime* runtime;
};

}  // namespace halcyonbay::lib
