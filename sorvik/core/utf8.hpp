// The one lossy UTF-8 decoder: what a browser's decoder makes of bytes that
// may not be UTF-8, so that native code reads a request exactly as the page
// and the engine do.
#pragma once

#include <string>
#include <string_view>

namespace sorvik {

// Valid sequences are kept; each maximal invalid subsequence becomes one
// U+FFFD, and the byte that broke it starts the next sequence (so
// "\xE0\x80\x80" gives three U+FFFD, "\xE1\x80" one).
std::string utf8_lossy(std::string_view bytes);

}  // namespace sorvik
