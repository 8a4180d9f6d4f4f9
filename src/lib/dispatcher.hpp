#pragma once

// The one entry from the page into the backend. A call names a command and carries its argument
// object as JSON text; it is answered exactly once, with the command's value as compact JSON or
// with one sentence. Synchronous commands run and answer on the calling thread (the window's)
// before dispatch returns; asynchronous ones run as detached tasks on the runtime and answer from
// one of its threads, so the responder must be safe to call from any thread.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/command_context.hpp"

namespace halcyonbay::lib {

// Receives the answer: the JSON value, or the sentence the page's promise is rejected with.
using Responder = std::function<void(Result<std::string>)>;

class CommandDispatcher {
 public:
  explicit CommandDispatcher(CommandContext context) : context_(std::move(context)) {}

  // False, without answering, when `name` is none of the commands: the caller answers with
  // "Command {} not found". True otherwise; the call has been or will be answered.
  bool dispatch(std::string_view name, std::string args_json, Responder respond) const;

  // dispatch() for a caller that has no own text for unknown names.
  void call(std::string_view name, std::string args_json, Responder respond) const;

  const CommandContext& context() const { return context_; }

 private:
  CommandContext context_;
};

}  // namespace halcyonbay::lib
