/*
 * Shows native dialogs as awaitable calls and turns what the user chose into local paths. A chosen
 * entry may be a plain absolute path or a "file" URL, and a URL is split by hand, its escapes
 * decoded last. Refused entries share one error message.
 */
#include "lib/dialogs.hpp"

#include <optional>

#include "lib/answered.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::lib {
namespace {

using Chosen = std::vector<std::string>;

// Gives 0 to 15, or -1 for a character that is not a hex digit, which can never be mistaken for a
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes a URL's path stands for, or nothing for a broken escape or an encoded NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 fails it, while "%41" passes and
    // gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    bytes += byte;
    i += 2;
  }
  return bytes;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Chosen> ask(AppHandle& app, DialogRequest request) {
  // The request is moved out when the dialog opens, so this function is good for one call only.
  std::function<void(Answer<Chosen>)> open =
      [&app, request = std::move(request)](Answer<Chosen> answer) mutable {
        app.show_dialog(std::move(request), std::move(answer));
      };
  auto asking = answered<Chosen>(std::move(open));
  co_return co_await std::move(asking);
}

Result<std::filesystem::path> local_path(std::string_view chosen) {
  const auto not_local = [] { return fail(std::string(NOT_A_LOCAL_PATH)); };
  // A plain path is not decoded: "/a%20b" keeps its percent sign. A NUL is refused, since system
  // calls would end the path there.
  if (chosen.starts_with('/')) {
    if (chosen.find('\0') != std::string_view::npos) return not_local();
    return std::filesystem::path(std::string(chosen));
  }
  constexpr std::string_view scheme = "file:";
  if (chosen.size() < scheme.size() || !equals_ignoring_ascii_case(chosen.substr(0, 5), scheme))
    return not_local();
  std::string_view rest = chosen.substr(scheme.size());
  // The query and fragment are not part of the file's name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignoring_ascii_case(host, "localhost")) return not_local();
    if (slash == std::string_view::npos) return not_local();
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return not_local();
  // Decoding comes after the cut at "?" and "#", so an escaped %23 survives as a "#" in the file
  // name.
  auto bytes = percent_decoded(rest);
  if (!bytes) return not_local();
  return std::filesystem::path(std::move(*bytes));
}

Result<std::vector<std::filesystem::path>> local_paths(const Chosen& chosen) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(chosen.size());
  for (const std::string& entry : chosen) {
    auto path = local_path(entry);
    if (!path) return path.take_error();
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::string path_text(const std::filesystem::path& path) {
  return platform::unicode::path_to_utf8_lossy(path.native());
}

}  // namespace halcyonbay::lib
