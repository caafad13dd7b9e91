/*
 * Parses a menu shortcut text into its normal spelling. The text is split at every '+' and each
 * piece is trimmed. Each piece is matched without regard to case, first as a modifier and then as
 * a main key. Modifiers are written in the order given, each followed by '+', and the single main
 * key ends the result, so " shift + alt + k " becomes "Shift+Alt+K". A modifier after the main
 * key, a second main key or no main key fails with the format message; an empty piece or an
 * unknown key fails with its own message.
 */
#include "sorvik/services/menu/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace sorvik::services::menu {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char so tolower never receives a negative value from a high byte.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Spellings (lower case) and the normal name of each modifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> modifiers = {{
    {"shift", "Shift"},         {"alt", "Alt"},           {"option", "Alt"},
    {"ctrl", "Ctrl"},           {"control", "Ctrl"},      {"super", "Super"},
    {"cmd", "Super"},           {"command", "Super"},     {"meta", "Super"},
    {"cmdorctrl", "CmdOrCtrl"}, {"commandorcontrol", "CmdOrCtrl"}, {"cmdorcontrol", "CmdOrCtrl"},
    {"commandorctrl", "CmdOrCtrl"}, {"altgr", "AltGr"},
}};

// Lower-case spellings of named keys with their normal names. Several spellings share one name:
// "esc" and "escape" both give "Escape", and "up" and "arrowup" both give "ArrowUp".
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> named_keys = {{
    {"space", "Space"},     {"enter", "Enter"},         {"return", "Enter"},       {"tab", "Tab"},
    {"backspace", "Backspace"}, {"escape", "Escape"},   {"esc", "Escape"},         {"delete", "Delete"},
    {"del", "Delete"},      {"insert", "Insert"},       {"home", "Home"},          {"end", "End"},
    {"pageup", "PageUp"},   {"pagedown", "PageDown"},   {"up", "ArrowUp"},         {"down", "ArrowDown"},
    {"left", "ArrowLeft"},  {"right", "ArrowRight"},    {"arrowup", "ArrowUp"},    {"arrowdown", "ArrowDown"},
    {"arrowleft", "ArrowLeft"}, {"arrowright", "ArrowRight"}, {"plus", "Plus"},    {"minus", "Minus"},
    {"equal", "Equal"},     {"comma", "Comma"},         {"period", "Period"},      {"slash", "Slash"},
    {"backslash", "Backslash"}, {"semicolon", "Semicolon"}, {"quote", "Quote"},    {"backquote", "Backquote"},
    {"bracketleft", "BracketLeft"}, {"bracketright", "BracketRight"}, {"capslock", "CapsLock"},
    {"numlock", "NumLock"}, {"scrolllock", "ScrollLock"}, {"printscreen", "PrintScreen"},
    {"pause", "Pause"},     {"contextmenu", "ContextMenu"},
}};

// Lower-cases the token and compares it with each spelling, so "CTRL", "Control" and "ctrl" all
// give "Ctrl".
std::optional<std::string_view> modifier(std::string_view token) {
  std::string key = lower(token);
  for (const auto& [spelling, name] : modifiers) {
    if (key == spelling) return name;
  }
  return std::nullopt;
}

std::optional<std::string> main_key(std::string_view token) {
  // A single character is a letter or digit, which is upper-cased ("k" gives "K", "5" stays "5"),
  // or one of the listed punctuation marks kept as it is.
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    // '+' can never reach this point, because the text was already split at every '+'.
    if (std::string_view("-=,./\\;'`[]").find(token[0]) != std::string_view::npos) return std::string(token);
    return std::nullopt;
  }
  std::string key = lower(token);
  for (const auto& [spelling, name] : named_keys) {
    if (key == spelling) return std::string(name);
  }
  // F1 to F24
  if (key.size() <= 3 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    int number = std::stoi(key.substr(1));
    // The range and leading-zero checks accept "f1" through "f24". They reject "f0", "f25" and
    // "f01"; the last is refused even though its number is 1.
    if (number >= 1 && number <= 24 && key[1] != '0') return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> parse_accelerator(std::string_view text) {
  // The shared message for any ordering fault: a modifier after the key, two keys, or no key at
  // all.
  auto format_error = [&] {
    return fail("Invalid accelerator format: \"" + std::string(text) +
                "\", an accelerator should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"");
  };
  std::vector<std::string_view> tokens;
  // The text is cut at each '+': "a+b" gives "a" and "b", "a+" gives "a" and an empty piece, and
  // "" gives one empty piece.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string normal;
  std::optional<std::string> key;
  for (std::string_view token : tokens) {
    // Any empty piece fails the whole text, so "Ctrl++" or "Ctrl+" is refused; there is no way to
    // name '+' by its symbol, only as "plus".
    if (token.empty()) return fail("Found empty token while parsing accelerator: " + std::string(text));
    // Modifiers are tried before main keys, and each matched modifier is appended straight away
    // with its '+'.
    if (auto name = modifier(token)) {
      if (key) return format_error();  // a modifier after the main key
      normal += std::string(*name) + "+";
      continue;
    }
    auto found = main_key(token);
    // An unknown token is reported before any ordering fault that might come after it.
    if (!found) return fail("Couldn't recognize \"" + std::string(token) + "\" as a valid key for accelerator");
    if (key) return format_error();  // a second main key
    key = *std::move(found);
  }
  // A text made only of modifiers, such as "Shift+Alt", has no main key and fails here.
  if (!key) return format_error();
  // Joins the modifiers, in the order given, with the main key: "cmdorctrl + f5" gives
  // "CmdOrCtrl+F5".
  return normal + *key;
}

}  // namespace sorvik::services::menu
