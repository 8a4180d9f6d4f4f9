#include "platform/host/host_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::host {

std::string display_name_from_host_name(std::string_view raw) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const auto first = raw.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return "Linux computer";
  raw = raw.substr(first, raw.find_last_not_of(kWhiteSpace) - first + 1);
  return unicode::path_to_utf8_lossy(raw);
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  // A name that does not fit is cut without a terminator; the last byte stays zero regardless.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return display_name_from_host_name("");
  return display_name_from_host_name(buffer.data());
}

}  // namespace halcyonbay::platform::host
