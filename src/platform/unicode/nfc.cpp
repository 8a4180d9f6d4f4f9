/*
 * Brings text to NFC through ICU, rewriting it only when it is neither ASCII nor already
 * normalized. An ICU failure yields the valid UTF-8 text unnormalized.
 */
#include "platform/unicode/nfc.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::unicode {

std::string nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);  // ASCII is always in NFC
  const std::string valid = path_to_utf8_lossy(text);

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return valid;  // ICU data missing: the text stays as it came
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return valid;

  // ICU functions do nothing when handed a failure status, so one left by the check above must not
  // reach normalizeUTF8.
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
  return U_SUCCESS(status) ? out : valid;
}

}  // namespace halcyonbay::platform::unicode
