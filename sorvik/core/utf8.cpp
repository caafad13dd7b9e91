/*
 * Decodes bytes as UTF-8, copying each valid sequence unchanged and writing one U+FFFD for each
 * invalid one, scanning left to right in a single pass.
 */
#include "sorvik/core/utf8.hpp"

namespace sorvik {

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int needed = 0;
    // The first continuation byte's range is narrowed for E0, ED, F0 and F4 to reject overlong
    // forms, surrogates and values above U+10FFFF; any other lead byte leaves needed at 0 and
    // becomes one replacement.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) needed = 1;
    else if (b == 0xE0) needed = 2, lower = 0xA0;
    else if (b == 0xED) needed = 2, upper = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) needed = 2;
    else if (b == 0xF0) needed = 3, lower = 0x90;
    else if (b == 0xF4) needed = 3, upper = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) needed = 3;
    std::size_t j = i + 1;
    bool ok = needed > 0;
    for (int k = 0; ok && k < needed; ++k) {
      if (j >= in.size() || at(j) < lower || at(j) > upper) {
        ok = false;
        break;
      }
      lower = 0x80, upper = 0xBF;
      ++j;
    }
    // Either a whole sequence, or one replacement for the lead byte and the
    // continuation bytes that were valid so far.
    if (ok) out.append(in.substr(i, j - i));
    else out.append(replacement);
    // j stops at the byte that broke the sequence, so "\xF0\x90\x41" gives one U+FFFD and then
    // keeps "A".
    i = j;
  }
  return out;
}

}  // namespace sorvik
