// Internals of URL Pattern: the pattern tokenizer, the part list that a
// component pattern parses into, and what is generated from a part list (the
// regular expression and the normalised pattern text). Only the pattern_*.cpp
// files include this; the public contract is pattern.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik::url::pattern {

// Code points of UTF-8 text; malformed bytes become U+FFFD, as a browser's
// string conversion would make them.
std::u32string decode_utf8(std::string_view text);
// The code point at byte offset at (which must be inside text); moves at past it.
char32_t next_code_point(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

enum class TokenType : std::uint8_t {
  open,               // "{"
  close,              // "}"
  regexp,             // "(...)"
  name,               // ":name"
  character,
  escaped_character,  // "\x"
  other_modifier,     // "?" or "+"
  asterisk,           // "*"
  end,
  invalid_character,  // only under the lenient policy
};

struct Token {
  TokenType type = TokenType::end;
  std::size_t index = 0;  // code point index of the token in the input
  std::string value;      // UTF-8
};

// Strict for component patterns (an error is a TypeError), lenient for the
// constructor string (errors become invalid-character tokens that a later
// component parse reports).
enum class TokenizePolicy : std::uint8_t { strict, lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

bool is_valid_name_code_point(char32_t code_point, bool first);

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;  // fixed text, or the regular expression of a regexp part
  PartModifier modifier = PartModifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Per-component parse options: the segment delimiter (hostname ".", pathname
// "/") and the implicit prefix (pathname "/"); 0 for none.
struct ComponentOptions {
  char delimiter = 0;
  char prefix = 0;
  bool ignore_case = false;
};

inline constexpr ComponentOptions default_options{};
inline constexpr ComponentOptions hostname_options{'.', 0, false};
inline constexpr ComponentOptions pathname_options{'/', '/', false};

// Canonicalises a fixed piece of a component (the component's URL-parser rules).
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const ComponentOptions& options,
                                               EncodingCallback encode);

// The regular expression for a part list, in the syntax ICU accepts, with the
// name of every capture group in order. Regexp parts go through regexp_for_icu.
Result<std::string> generate_regular_expression(const std::vector<Part>& parts, const ComponentOptions& options,
                                                std::vector<std::string>& names);

// The normalised pattern text that the component getters return.
std::string generate_pattern_string(const std::vector<Part>& parts, const ComponentOptions& options);

// "[^<delimiter>]+?" as the pattern syntax writes it; the part parser compares
// regexp groups against it to recognise a segment wildcard.
std::string segment_wildcard_regexp(const ComponentOptions& options);

std::string escape_pattern_string(std::string_view input);
std::string escape_regexp_string(std::string_view input);

// Rewrites a page-written regexp group so that ICU reads it the way an
// ECMAScript engine in Unicode mode would (empty and match-all classes, "\u{}"
// escapes). Fails on escapes that engine refuses and ICU would accept.
Result<std::string> regexp_for_icu(std::string_view ecmascript);

// Compiles a protocol pattern and tells whether it matches any special scheme
// (the constructor-string parser needs it to know whether "//" is implied).
Result<bool> protocol_matches_special_scheme(std::string_view protocol_pattern);

}  // namespace sorvik::url::pattern
