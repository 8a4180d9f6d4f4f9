#pragma once

// The page's files as the executable carries them: each one brotli stream, keyed by its path
// below the page's root with a leading "/" ("/index.html", "/js/activity.js"). The window's
// custom scheme serves them decompressed, typed by their extension; nothing is read from disk.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::lib {

struct EmbeddedAsset {
  std::string_view path;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decompressed
};

struct ServedAsset {
  std::string body;
  std::string_view media_type;
};

// The scheme and origin the page is served from, and the address of the page itself.
inline constexpr std::string_view PAGE_SCHEME = "halcyonbay";
inline constexpr std::string_view PAGE_ORIGIN = "halcyonbay://app";
inline constexpr std::string_view PAGE_URL = "halcyonbay://app/index.html";

// The asset path a request for `uri` names: the path of a URI on the page's origin without its
// query or fragment, "/index.html" for the root. Nothing for another origin, an encoded byte, a
// "." or ".." component or an empty one: such requests are never looked up.
std::optional<std::string> asset_path_of(std::string_view uri);

// The media type served for a path, by its extension; "application/octet-stream" when unknown.
std::string_view media_type_of(std::string_view path);

// Decompresses one complete brotli stream that must give exactly `size` bytes.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The file a request asks for, or "Not found: {}" with its URI.
  Result<ServedAsset> serve(std::string_view uri) const;
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace halcyonbay::lib
