#pragma once

// The window icons compiled into the executable (generated at build time by halcyonbay_embed).

#include <span>

#include "lib/page_assets.hpp"

namespace halcyonbay::app {

std::span<const lib::EmbeddedAsset> embedded_icons();

}  // namespace halcyonbay::app
