#pragma once

// The application's compiled-in configuration: its name, its one window and the content security
// policy of its page. Nothing here is read from disk or changed at run time.

#include <string_view>

namespace halcyonbay::lib::config {

inline constexpr std::string_view PRODUCT_NAME = "Halcyonbay";
inline constexpr std::string_view PACKAGE_NAME = "halcyonbay";
inline constexpr std::string_view DESCRIPTION =
    "Private bidirectional file transfer for Linux and Windows";

inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr int WINDOW_WIDTH = 1320;
inline constexpr int WINDOW_HEIGHT = 860;
inline constexpr int WINDOW_MIN_WIDTH = 980;
inline constexpr int WINDOW_MIN_HEIGHT = 680;

// The page's policy. The page talks to the backend only through the injected bridge, so it needs
// no network origin at all: connect-src is 'none'.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; connect-src 'none'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; frame-src 'none'; "
    "form-action 'none'";

}  // namespace halcyonbay::lib::config
