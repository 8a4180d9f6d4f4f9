#include "platform/unicode/shown_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::unicode {

std::string shown_text(std::string_view text) {
  const std::string valid = path_to_utf8_lossy(text);
  std::string shown;
  shown.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(valid.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      char mark[16];
      const int written = std::snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(c));
      shown.append(mark, static_cast<std::size_t>(written));
    } else {
      shown.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
  }
  return shown;
}

}  // namespace halcyonbay::platform::unicode
