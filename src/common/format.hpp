#pragma once

// Fills each "{}" of a pattern with the next argument, in order. The toolchain has no <format>, and
// the system's messages need nothing more than plain substitution.

#include <concepts>
#include <string>
#include <string_view>

namespace halcyonbay {
namespace format_detail {

inline void append(std::string& out, std::string_view text) { out.append(text); }
inline void append(std::string& out, const char* text) { out.append(text); }
inline void append(std::string& out, const std::string& text) { out.append(text); }
inline void append(std::string& out, char c) { out.push_back(c); }
inline void append(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append(std::string& out, T n) {
  out.append(std::to_string(n));
}

// Appends the pattern up to and including the next placeholder's value.
template <class Arg>
void fill_next(std::string& out, std::string_view& pattern, const Arg& arg) {
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) return;
  out.append(pattern.substr(0, at));
  append(out, arg);
  pattern.remove_prefix(at + 2);
}

}  // namespace format_detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  (format_detail::fill_next(out, pattern, args), ...);
  out.append(pattern);
  return out;
}

}  // namespace halcyonbay
