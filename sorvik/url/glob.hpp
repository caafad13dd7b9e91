// Glob patterns: the window and web-view label patterns of the access grants
// ("main", "meeting-*") and the URL patterns of the opener's scope
// ("https://*"). A pattern matches the whole text, code point by code point:
//   *       any run of characters, none included ("**" is the same as "*",
//           except as noted under require_literal_separator)
//   ?       exactly one character
//   [abc]   one character of the class; ranges are written "a-z"; a "]" right
//           after "[" (or "[!") is a member, as is a "-" first or last
//   [!abc]  one character outside the class
// There are no backslash escapes: write a metacharacter in a class to match it
// literally ("[*]", "[?]", "[[]"). A "[" without its "]" does not compile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik::url {

struct GlobOptions {
  // Upper and lower case differ (the label and URL patterns rely on it).
  bool case_sensitive = true;
  // When set, "*", "?" and classes never match "/"; a "**" that is a whole
  // segment ("**", "a/**", "**/b") still matches across "/". Off by default:
  // "/" is an ordinary character.
  bool require_literal_separator = false;
  // When set, a "." at the start of the text (and, with literal separators,
  // right after a "/") is only matched by a literal "." in the pattern. Off by
  // default.
  bool require_literal_leading_dot = false;
};

class GlobPattern {
 public:
  static Result<GlobPattern> create(std::string_view pattern, GlobOptions options = {});

  bool matches(std::string_view text) const;

  const std::string& text() const { return text_; }
  const GlobOptions& options() const { return options_; }

  struct Token {
    enum class Kind : unsigned char { literal, any_character, any_run, any_path, character_class };
    Kind kind = Kind::literal;
    bool negated = false;
    char32_t code_point = 0;                        // literal
    std::vector<std::pair<char32_t, char32_t>> ranges;  // character class, inclusive
  };

 private:
  GlobPattern() = default;
  bool matches_simple(std::string_view text) const;
  bool matches_general(std::string_view text) const;

  std::string text_;
  GlobOptions options_;
  std::vector<Token> tokens_;
  bool simple_ = true;  // no option or "**" that needs the general matcher
};

}  // namespace sorvik::url
