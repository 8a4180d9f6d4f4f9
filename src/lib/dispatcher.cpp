/*
 * Runs a command by name and passes its answer to a responder. Synchronous commands run and answer
 * inside the call, while asynchronous ones are spawned on the runtime and answer later. In both
 * cases an exception from the command is logged and becomes a failure answer.
 */
#include "lib/dispatcher.hpp"

#include <exception>

#include "common/format.hpp"
#include "common/log.hpp"
#include "lib/command_table.hpp"

namespace halcyonbay::lib {
namespace {

// Rethrowing is the way to look inside an exception_ptr. The last handler covers thrown values
// that do not derive from std::exception.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A body that throws still answers its call, so the page's promise never hangs.
std::string unexpected_failure(std::string_view name, std::exception_ptr error) {
  const std::string what = describe(error);
  log::error("lib", "Command {} failed unexpectedly: {}", name, what);
  return format("Halcyonbay could not finish {}: {}", name, what);
}

// Takes its arguments by value because it goes on running after dispatch has returned.
asio::awaitable<void> answer_async(const Command* command, CommandContext context, std::string args,
                                   Responder respond) {
  std::exception_ptr thrown;
  try {
    auto task = command->run_async(std::move(context), std::move(args));
    Result<std::string> answer = co_await std::move(task);
    respond(std::move(answer));
    co_return;
  } catch (...) {
    thrown = std::current_exception();
  }
  respond(fail(unexpected_failure(command->signature.name, thrown)));
}

}  // namespace

bool CommandDispatcher::dispatch(std::string_view name, std::string args_json,
                                 Responder respond) const {
  const Command* command = find_command(name);
  // False means that the responder was not called, so answering is left to the caller, as call
  // does below.
  if (command == nullptr) return false;
  if (command->signature.kind == CommandKind::sync) {
    // A placeholder that lets the variable exist outside the try block; both the normal path and
    // the handler overwrite it.
    Result<std::string> answer = fail("");
    try {
      answer = command->run_sync(context_, args_json);
    } catch (...) {
      answer = fail(unexpected_failure(command->signature.name, std::current_exception()));
    }
    respond(std::move(answer));
    return true;
  }
  // The name is not passed on, because the caller's view may be gone by the time the command runs.
  // The coroutine reads it from the command's signature instead.
  context_.runtime->spawn(
      answer_async(command, context_, std::move(args_json), std::move(respond)));
  return true;
}

void CommandDispatcher::call(std::string_view name, std::string args_json,
                             Responder respond) const {
  // The responder is handed over only when the name is known, so it is still here otherwise.
  Responder kept = respond;
  if (!dispatch(name, std::move(args_json), std::move(respond)))
    kept(fail(format(COMMAND_NOT_FOUND, name)));
}

}  // namespace halcyonbay::lib
