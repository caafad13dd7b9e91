#include "sorvik/platform/tray.hpp"

namespace sorvik::platform {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead`; a stray byte
// counts as one, so malformed text is still cut without reading past its end.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string tray_tooltip_shown(std::string_view tooltip) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < tooltip.size()) {
    std::size_t length = sequence_length(static_cast<unsigned char>(tooltip[end]));
    if (end + length > tooltip.size()) length = 1;
    // Four-byte sequences lie outside the basic plane: two UTF-16 units.
    std::size_t needed = length == 4 ? 2 : 1;
    if (units + needed > tray_tooltip_units) break;
    units += needed;
    end += length;
  }
  return std::string(tooltip.substr(0, end));
}

}  // namespace sorvik::platform
