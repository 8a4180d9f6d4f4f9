#pragma once

// The page's files compiled into the executable (generated at build time by halcyonbay_embed).

#include <span>

#include "lib/page_assets.hpp"

namespace halcyonbay::app {

std::span<const lib::EmbeddedAsset> embedded_page_assets();

}  // namespace halcyonbay::app
