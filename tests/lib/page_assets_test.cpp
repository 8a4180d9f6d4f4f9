/*
 * Follows a page request to its bytes: the address becomes an asset path or is rejected, the
 * extension gives the media type, and the table looks the path up and unpacks its Brotli data. The
 * test assets are compressed at run time, so damaged ones can be made from an intact one.
 */
#include "lib/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace halcyonbay::lib {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  // The buffer starts at the worst-case size. `size` goes in as its capacity and comes back as the
  // number of bytes written, so the vector must be cut to it afterwards.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageAssets, RequestsMapOnlyToPlainPathsOnThePagesOrigin) {
  // The query and fragment are dropped before the path is judged. Dot segments, empty segments,
  // backslashes and percent escapes give no path at all; they are not tidied into a valid one.
  // "apps" shows that the host is compared whole, not as a prefix.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"halcyonbay://app", "/index.html"},
      {"halcyonbay://app/", "/index.html"},
      {"halcyonbay://app/?x=1", "/index.html"},
      {"halcyonbay://app/index.html", "/index.html"},
      {"halcyonbay://app/js/activity.js?v=2#top", "/js/activity.js"},
      {"halcyonbay://app/../state.json", std::nullopt},
      {"halcyonbay://app/js/../app.js", std::nullopt},
      {"halcyonbay://app/./app.js", std::nullopt},
      {"halcyonbay://app//app.js", std::nullopt},
      {"halcyonbay://app/js/", std::nullopt},
      {"halcyonbay://app/%2e%2e/state.json", std::nullopt},
      {"halcyonbay://app/js\\app.js", std::nullopt},
      {"halcyonbay://apps/index.html", std::nullopt},
      {"halcyonbay://other/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& [uri, path] : cases)
    EXPECT_EQ(asset_path_of(uri), path) << uri;
}

TEST(PageAssets, TypesFollowTheExtension) {
  EXPECT_EQ(media_type_of("/index.html"), "text/html");
  EXPECT_EQ(media_type_of("/js/app.js"), "text/javascript");
  EXPECT_EQ(media_type_of("/styles.css"), "text/css");
  EXPECT_EQ(media_type_of("/icons/logo.svg"), "image/svg+xml");
  // Only a dot in the last segment starts an extension, so the one in the folder name "js.d" does
  // not count.
  EXPECT_EQ(media_type_of("/js.d/README"), "application/octet-stream");
  EXPECT_EQ(media_type_of("/data.bin"), "application/octet-stream");
}

TEST(PageAssets, ServesDecompressedFilesAndRefusesDamagedOnes) {
  const std::string page = "<!doctype html><title>Halcyonbay</title>" + std::string(5000, ' ');
  const auto packed = compress(page);
  const auto script = compress("export const x = 1;\n");
  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  // The last field is the unpacked length, 20 for the script including its newline. It is checked
  // on serving: "/wrong-size.html" holds intact data, but its length is one too small, and it is
  // refused just like the data cut in half.
  const EmbeddedAsset assets[] = {
      {"/index.html", packed, page.size()},
      {"/app.js", script, 20},
      {"/short.html", truncated, page.size()},
      {"/wrong-size.html", packed, page.size() - 1},
  };
  AssetTable table(assets);

  auto served = table.serve("halcyonbay://app/");
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(served->body, page);
  EXPECT_EQ(served->media_type, "text/html");
  EXPECT_EQ(table.serve("halcyonbay://app/app.js")->body, "export const x = 1;\n");

  EXPECT_EQ(table.serve("halcyonbay://app/missing.js").error().message,
            "Not found: halcyonbay://app/missing.js");
  EXPECT_EQ(table.serve("halcyonbay://app/short.html").error().message,
            "An embedded page file is damaged");
  EXPECT_EQ(table.serve("halcyonbay://app/wrong-size.html").error().message,
            "An embedded page file is damaged");
}

}  // namespace
}  // namespace halcyonbay::lib
