/*
 * Scales a byte count down by 1024 until it fits a unit, then prints it with one decimal.
 */
#include "transfer/shared/human_bytes.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace halcyonbay::transfer {

std::string human_bytes(std::uint64_t count) {
  if (count < 1024) return std::to_string(count) + " bytes";
  static constexpr std::array<std::string_view, 4> units{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(count) / 1024.0;
  std::size_t unit = 0;
  // 1536 is already 1.5 here and stays KB; 1048576 arrives as 1024.0 and one pass makes it 1.0 MB.
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", value);
  std::string text(number);
  text += ' ';
  text += units[unit];
  return text;
}

}  // namespace halcyonbay::transfer
