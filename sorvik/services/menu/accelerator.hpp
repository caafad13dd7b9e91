// Keyboard shortcuts of menu items: modifiers first, then one main key, joined
// by "+" ("Shift + Alt + K").
#pragma once

#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::menu {

// The shortcut in its normal spelling ("Shift+Alt+K"), or the failure that
// names the part that cannot be read.
Result<std::string> parse_accelerator(std::string_view text);

}  // namespace sorvik::services::menu
