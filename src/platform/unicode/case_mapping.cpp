#include "platform/unicode/case_mapping.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::unicode {
namespace {

// ICU takes "" as the root locale; a null locale would mean the process's default language.
constexpr const char* kRootLocale = "";

constexpr std::string_view kCapitalSigma = "\xCE\xA3";  // U+03A3
constexpr std::string_view kSmallSigma = "\xCF\x83";    // U+03C3

template <class Map>
std::string map_ascii(std::string_view text, Map map) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), map);
  return out;
}

enum class Case { lower, upper };

// Appends the case mapping of valid UTF-8 `piece`; ICU failure (no data) appends it unchanged.
void append_mapped(std::string& out, std::string_view piece, Case to) {
  if (piece.empty()) return;
  const std::size_t before = out.size();
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out);
  const icu::StringPiece source(piece.data(), static_cast<int32_t>(piece.size()));
  if (to == Case::lower) {
    icu::CaseMap::utf8ToLower(kRootLocale, 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper(kRootLocale, 0, source, sink, nullptr, status);
  }
  if (U_FAILURE(status)) {
    out.resize(before);
    out.append(piece);
  }
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    return map_ascii(text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  }
  const std::string valid = path_to_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 8);
  // In the root locale the only context-dependent lower-case mapping is the final sigma, so
  // mapping the runs between capital sigmas and writing each sigma as "σ" is the per-character map.
  std::string_view rest = valid;
  for (;;) {
    const std::size_t sigma = rest.find(kCapitalSigma);
    append_mapped(out, rest.substr(0, sigma), Case::lower);
    if (sigma == std::string_view::npos) break;
    out.append(kSmallSigma);
    rest.remove_prefix(sigma + kCapitalSigma.size());
  }
  return out;
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) {
    return map_ascii(text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  }
  const std::string valid = path_to_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 8);
  append_mapped(out, valid, Case::upper);
  return out;
}

}  // namespace halcyonbay::platform::unicode
