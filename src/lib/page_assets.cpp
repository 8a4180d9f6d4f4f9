/*
 * Turns a request URI into a decompressed body with its media type. The URI is reduced to a path,
 * the path is matched exactly against the table, and the entry found is decompressed in full on
 * each request. A refused URI and an unknown path end in the same "Not found" answer, while a bad
 * stream has its own. The table is a view, so the asset array must outlive it and the pointers
 * find() returns.
 */
#include "lib/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/format.hpp"

namespace halcyonbay::lib {

std::optional<std::string> asset_path_of(std::string_view uri) {
  const std::string prefix = std::string(PAGE_ORIGIN) + "/";
  std::string_view rest;
  if (uri == PAGE_ORIGIN) {
    rest = "";
  } else if (uri.starts_with(prefix)) {
    rest = uri.substr(prefix.size());
  } else {
    return std::nullopt;
  }
  // Cutting here, before the checks below, means a "%" in the query does not refuse the request:
  // "js/a.js?v=%20" becomes "js/a.js".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/index.html";
  // Percent-encoding and backslashes have no business in our own file names.
  if (rest.find_first_of("%\\") != std::string_view::npos) return std::nullopt;
  std::string path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // An empty part covers "js//a.js" and also a trailing slash, since "js/" leaves nothing after
    // its last separator.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path += '/';
    path += part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

std::string_view media_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension. The
  // lookup below is case-sensitive, so ".PNG" gets the fallback type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view extension = path.substr(dot);
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size) {
  // One spare byte tells a stream longer than announced from one of the right length.
  std::string out(size + 1, '\0');
  // Capacity on the way in, bytes written on the way out. One byte too many fits the buffer and
  // fails the size comparison; anything longer overflows it and fails the decoder's result.
  std::size_t produced = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      compressed.size(), compressed.data(), &produced, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != size)
    return fail("An embedded page file is damaged");
  out.resize(size);
  return out;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto found = std::find_if(assets_.begin(), assets_.end(),
                            [&](const EmbeddedAsset& asset) { return asset.path == path; });
  return found == assets_.end() ? nullptr : &*found;
}

Result<ServedAsset> AssetTable::serve(std::string_view uri) const {
  const auto path = asset_path_of(uri);
  const EmbeddedAsset* asset = path ? find(*path) : nullptr;
  if (asset == nullptr) return fail(format("Not found: {}", uri));
  auto body = brotli_decompress(asset->brotli, asset->size);
  if (!body) return body.take_error();
  return ServedAsset{std::move(*body), media_type_of(asset->path)};
}

}  // namespace halcyonbay::lib
