#pragma once

// How a typed command body becomes an entry of the command table. A body is a plain function of
// the command context and its decoded arguments:
//
//   Result<power::PowerStatus> set_keep_awake(const CommandContext&, bool enabled);
//   sync_command("set_keep_awake", &set_keep_awake, Arg<bool>{"enabled"})
//
// The entry decodes the arguments from the page's JSON object in declared order (the first that
// fails answers the call), runs the body and writes its value as compact JSON. The argument and
// result types also give the entry's published description, so the table the page's tests read
// cannot drift from what the dispatcher decodes. Asynchronous bodies are named coroutines that
// take the context and their arguments by value.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "lib/command_context.hpp"
#include "lib/command_signature.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::lib {

// The empty result, answered as null.
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
};

// One argument of a body: its key in the page's argument object.
template <class T>
struct Arg {
  std::string_view key;
};

struct Command {
  CommandSignature signature;
  // Exactly one is set, by the kind. Both answer the command's JSON value or its sentence.
  std::function<Result<std::string>(const CommandContext&, std::string_view args)> run_sync;
  std::function<asio::awaitable<Result<std::string>>(CommandContext, std::string args)> run_async;
};

namespace binding {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};
template <class T>
struct is_optional : std::false_type {
  using inner = T;
};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class T>
constexpr std::string_view arg_type_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "text";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "texts";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else
    return models::codec::DescribeEnum<T>::name;
}

template <class T>
ArgumentSignature arg_signature(std::string_view key) {
  using Value = typename is_optional<T>::inner;
  return ArgumentSignature{key, arg_type_name<Value>(), is_optional<T>::value};
}

template <class T>
std::string result_name() {
  if constexpr (std::is_same_v<T, Nothing>)
    return "null";
  else if constexpr (std::is_same_v<T, std::string>)
    return "text";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "texts";
  else if constexpr (is_vector<T>::value)
    return "list of " + result_name<typename is_vector<T>::element>();
  else if constexpr (is_optional<T>::value)
    return result_name<typename is_optional<T>::inner>() + " or null";
  else
    return std::string(models::codec::Describe<T>::name);
}

template <class R>
std::string encode(const R& value) {
  if constexpr (std::is_same_v<R, Nothing>) {
    return "null";
  } else {
    return models::codec::to_json(value);
  }
}

template <class... A, std::size_t... I>
Result<std::tuple<A...>> decode([[maybe_unused]] std::string_view command,
                                [[maybe_unused]] std::string_view args,
                                const std::array<std::string_view, sizeof...(A)>& keys,
                                std::index_sequence<I...>) {
  std::tuple<A...> values;
  std::optional<Error> error;
  (
      [&] {
        if (error) return;
        auto read = models::codec::read_argument<A>(args, command, keys[I]);
        if (read) {
          std::get<I>(values) = std::move(*read);
        } else {
          error = read.take_error();
        }
      }(),
      ...);
  if (error) return std::move(*error);
  return values;
}

template <class R, class... A>
using AsyncBody = asio::awaitable<Result<R>> (*)(CommandContext, A...);

template <class R, class... A>
asio::awaitable<Result<std::string>> run_async_body(std::string_view command,
                                                    AsyncBody<R, A...> body,
                                                    std::array<std::string_view, sizeof...(A)> keys,
                                                    CommandContext context, std::string args) {
  auto decoded = decode<A...>(command, args, keys, std::index_sequence_for<A...>{});
  if (!decoded) co_return decoded.take_error();
  auto task =
      std::apply([&](A&... values) { return body(context, std::move(values)...); }, *decoded);
  Result<R> result = co_await std::move(task);
  if (!result) co_return result.take_error();
  co_return encode(*result);
}

}  // namespace binding

template <class R, class... A>
Command sync_command(std::string_view name, Result<R> (*body)(const CommandContext&, A...),
                     Arg<A>... args) {
  Command command;
  command.signature = {
      name, CommandKind::sync, {binding::arg_signature<A>(args.key)...}, binding::result_name<R>()};
  const std::array<std::string_view, sizeof...(A)> keys{args.key...};
  command.run_sync = [name, body, keys](const CommandContext& context,
                                        std::string_view json) -> Result<std::string> {
    auto decoded = binding::decode<A...>(name, json, keys, std::index_sequence_for<A...>{});
    if (!decoded) return decoded.take_error();
    Result<R> result =
        std::apply([&](A&... values) { return body(context, std::move(values)...); }, *decoded);
    if (!result) return result.take_error();
    return binding::encode(*result);
  };
  return command;
}

template <class R, class... A>
Command async_command(std::string_view name, binding::AsyncBody<R, A...> body, Arg<A>... args) {
  Command command;
  command.signature = {name,
                       CommandKind::async,
                       {binding::arg_signature<A>(args.key)...},
                       binding::result_name<R>()};
  const std::array<std::string_view, sizeof...(A)> keys{args.key...};
  command.run_async = [name, body, keys](CommandContext context, std::string json) {
    return binding::run_async_body<R, A...>(name, body, keys, std::move(context), std::move(json));
  };
  return command;
}

}  // namespace halcyonbay::lib
