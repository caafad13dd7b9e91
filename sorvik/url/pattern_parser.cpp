// Tokenizer, part-list parser and generators of the URL Pattern syntax.
#include "sorvik/url/pattern_parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace sorvik::url::pattern {

// Decodes one UTF-8 sequence at at and advances past it. A bad lead byte, a truncated sequence, a
// bad continuation byte, an overlong form, a value above 0x10FFFF or a surrogate gives U+FFFD and
// consumes only one byte. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, while C0 80 decodes
// to 0, which is below 0x80, so it gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) { need = 1; cp = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { need = 2; cp = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { need = 3; cp = lead & 0x07; min = 0x10000; }
  // at + need is the index of the last byte of the sequence, which must lie inside text.
  if (need == 0 || at + need >= text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return 0xFFFD;
  }
  at += need + 1;
  return cp;
}

// Reserving text.size() is enough, since each code point takes at least one byte.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) out.push_back(next_code_point(text, at));
  return out;
}

// Writes 1 to 4 bytes chosen by range; U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_valid_name_code_point(char32_t cp, bool first) {
  // In ASCII, ID_Start is the letters and ID_Continue adds the digits and "_":
  // answered here, the names of ordinary patterns never read ICU's tables.
  if (cp < 0x80) {
    const bool letter = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
    return letter || cp == U'$' || cp == U'_' || (!first && cp >= U'0' && cp <= U'9');
  }
  // Beyond ASCII, the first code point must be ID_Start, and later ones ID_Continue or the joiners
  // U+200C and U+200D, with "$" and "_" allowed in both.
  if (first) return cp == U'$' || cp == U'_' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
  return cp == U'$' || cp == 0x200C || cp == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

namespace {

bool is_ascii(char32_t cp) { return cp < 0x80; }

// index_ is the start of the token being read; seek and next read one code point into code_point_,
// and next_index_ is left just past it.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek(index_);
      const char32_t c = code_point_;
      // "*" becomes an asterisk token and "?" or "+" a modifier token; the parsers decide later
      // which of these are wildcards or modifiers.
      if (c == U'*') { add_default(TokenType::asterisk); continue; }
      if (c == U'+' || c == U'?') { add_default(TokenType::other_modifier); continue; }
      // The escaped_character token holds only the code point after the backslash but spans both;
      // a trailing backslash is an error.
      if (c == U'\\') {
        if (index_ == input_.size() - 1) {
          if (!error(next_index_, index_, "a trailing \"\\\" escapes nothing")) return fail(error_);
          continue;
        }
        const std::size_t escaped_index = next_index_;
        next();
        add(TokenType::escaped_character, next_index_, escaped_index, next_index_ - escaped_index);
        continue;
      }
      if (c == U'{') { add_default(TokenType::open); continue; }
      if (c == U'}') { add_default(TokenType::close); continue; }
      // The name is read from after ":", and its first code point must be a valid start; ":id/"
      // gives name "id", and the next token starts at "/". In lenient mode a bare ":" becomes an
      // invalid-character token.
      if (c == U':') {
        std::size_t position = next_index_;
        const std::size_t start = position;
        while (position < input_.size()) {
          seek(position);
          if (!is_valid_name_code_point(code_point_, position == start)) break;
          position = next_index_;
        }
        if (position <= start) {
          if (!error(start, index_, "\":\" is not followed by a group name")) return fail(error_);
          continue;
        }
        add(TokenType::name, position, start, position - start);
        continue;
      }
      if (c == U'(') {
        if (!regexp()) return fail(error_);
        continue;
      }
      add_default(TokenType::character);
    }
    // Every successful run ends with a zero-length end token at the input's end, which both
    // parsers rely on.
    add(TokenType::end, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  void seek(std::size_t at) {
    next_index_ = at;
    next();
  }
  void next() { code_point_ = input_[next_index_++]; }

  // The token keeps index_ as its position, but its value may be a narrower slice, without the
  // ":", "\" or parentheses; index_ then jumps to next_position.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, encode_utf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default(TokenType type) { add(type, next_index_, index_, next_index_ - index_); }

  // Strict: records the message and returns false. Lenient: an invalid-character token.
  bool error(std::size_t next_position, std::size_t value_position, const char* why) {
    if (policy_ == TokenizePolicy::strict) {
      error_ = "Invalid URL pattern: " + std::string(why) + " (at index " + std::to_string(value_position) + ")";
      return false;
    }
    // In lenient mode the invalid token spans from value_position to next_position, so scanning
    // resumes just after the offending character.
    add(TokenType::invalid_character, next_position, value_position, next_position - value_position);
    return true;
  }

  // A regexp group "(...)": ASCII only, balanced, nested groups must be
  // non-capturing ("(?"), and it may not itself start with "?".
  bool regexp() {
    // depth counts the outer parenthesis, so the group ends when it returns to 0.
    std::size_t depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    const char* failure = nullptr;
    while (position < input_.size()) {
      seek(position);
      if (!is_ascii(code_point_)) { failure = "a regexp group holds a non-ASCII character"; break; }
      // Only the first code point of the group is checked for "?".
      if (position == start && code_point_ == U'?') { failure = "a regexp group starts with \"?\""; break; }
      // An escape takes the backslash and the next code point together, so an escaped ")" never
      // closes the group.
      if (code_point_ == U'\\') {
        if (position == input_.size() - 1) { failure = "a regexp group ends in \"\\\""; break; }
        next();
        if (!is_ascii(code_point_)) { failure = "a regexp group holds a non-ASCII character"; break; }
        position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        if (--depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        if (position == input_.size() - 1) { failure = "a regexp group is not closed"; break; }
        const std::size_t temporary = next_index_;
        next();
        if (code_point_ != U'?') { failure = "a nested regexp group must start with \"?\""; break; }
        // Steps back so the "?" after a nested "(" is scanned again as an ordinary code point.
        next_index_ = temporary;
      }
      position = next_index_;
    }
    // In lenient mode these errors leave "(" as an invalid-character token and tokenising
    // continues after it.
    if (failure != nullptr) return error(start, index_, failure);
    if (depth != 0) return error(start, index_, "a regexp group is not closed");
    // The length leaves out the closing ")": for "(a+)", start is 1 and position is 4, so the
    // length is 4 - 1 - 1 = 2, giving "a+".
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_, "a regexp group is empty");
    add(TokenType::regexp, position, start, length);
    return true;
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_;
};

const char* modifier_text(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::optional: return "?";
    case PartModifier::zero_or_more: return "*";
    case PartModifier::one_or_more: return "+";
    case PartModifier::none: break;
  }
  return "";
}

constexpr std::string_view full_wildcard_regexp = ".*";

// Turns tokens into parts; adjacent fixed text collects in pending_ and is flushed as one encoded
// fixed_text part whenever another part starts or the input ends.
class PartParser {
 public:
  PartParser(std::vector<Token> tokens, const ComponentOptions& options, EncodingCallback encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each round tries an optional character, then a name, then a regexp or wildcard. A character
  // equal to options.prefix becomes the part's prefix, and any other character joins the fixed
  // text: with prefix "/", "/:id" gives prefix "/" and name "id".
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = take(TokenType::character);
      const Token* name_token = take(TokenType::name);
      const Token* regexp_or_wildcard = take_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options_.prefix && options_.prefix != 0)) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto flushed = flush_pending(); !flushed) return std::unexpected(flushed.error());
        const Token* modifier = take_modifier();
        if (auto added = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !added)
          return std::unexpected(added.error());
        continue;
      }
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = take(TokenType::escaped_character);
      if (fixed != nullptr) {
        pending_ += fixed->value;
        continue;
      }
      // A brace group reads prefix text, an optional name and regexp, suffix text, a required "}",
      // and then a modifier.
      if (take(TokenType::open) != nullptr) {
        std::string prefix = take_text();
        name_token = take(TokenType::name);
        regexp_or_wildcard = take_regexp_or_wildcard(name_token);
        std::string suffix = take_text();
        if (take(TokenType::close) == nullptr) return unexpected_token("\"}\"");
        const Token* modifier = take_modifier();
        if (auto added = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !added)
          return std::unexpected(added.error());
        continue;
      }
      // Anything else must be the end token; a stray "+" as in "a+" fails with "expected the end
      // of the pattern but found "+"".
      if (auto flushed = flush_pending(); !flushed) return std::unexpected(flushed.error());
      if (take(TokenType::end) == nullptr) return unexpected_token("the end of the pattern");
    }
    return std::move(parts_);
  }

 private:
  // Consumes a token only when its type matches; pointers stay valid because tokens_ never changes
  // after construction.
  const Token* take(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* take_modifier() {
    const Token* token = take(TokenType::other_modifier);
    return token != nullptr ? token : take(TokenType::asterisk);
  }
  // An asterisk counts as a wildcard only when no name came first, so in ":id*" it is left to be
  // the modifier.
  const Token* take_regexp_or_wildcard(const Token* name_token) {
    const Token* token = take(TokenType::regexp);
    if (name_token == nullptr && token == nullptr) token = take(TokenType::asterisk);
    return token;
  }
  std::string take_text() {
    std::string result;
    for (;;) {
      const Token* token = take(TokenType::character);
      if (token == nullptr) token = take(TokenType::escaped_character);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }

  // The min keeps the index inside tokens_ once the end has been consumed.
  Result<std::vector<Part>> unexpected_token(const char* expected) const {
    const Token& token = tokens_[std::min(index_, tokens_.size() - 1)];
    std::string found = token.type == TokenType::end ? "the end" : "\"" + token.value + "\"";
    return fail("Invalid URL pattern: expected " + std::string(expected) + " but found " + found +
                " (at index " + std::to_string(token.index) + ")");
  }

  // pending_ is cleared even when encoding fails, and the error is then returned.
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    pending_.clear();
    if (!encoded) return std::unexpected(encoded.error());
    parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), PartModifier::none, {}, {}, {}});
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    PartModifier modifier = PartModifier::none;
    if (modifier_token != nullptr) {
      // Modifier tokens hold "?", "+" or "*", so anything that is neither "?" nor "*" means
      // one_or_more.
      if (modifier_token->value == "?") modifier = PartModifier::optional;
      else if (modifier_token->value == "*") modifier = PartModifier::zero_or_more;
      else modifier = PartModifier::one_or_more;
    }
    // A brace group with only text and no modifier, such as "{abc}", merges into the surrounding
    // fixed text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == PartModifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto flushed = flush_pending(); !flushed) return flushed;
    // "{abc}?" becomes an optional fixed_text part, while "{}?" adds nothing.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::asterisk) regexp_value = full_wildcard_regexp;
    else regexp_value = regexp_or_wildcard->value;

    // A regexp written exactly as a wildcard takes that wildcard's type, so "(.*)" becomes a
    // full_wildcard with an empty value.
    PartType type = PartType::regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    // Unnamed parts get "0", "1", and so on in order; these cannot clash with token names, which
    // never start with a digit.
    std::string name;
    if (name_token != nullptr) name = name_token->value;
    else name = std::to_string(next_numeric_name_++);
    for (const Part& part : parts_) {
      if (part.name == name) return fail("Invalid URL pattern: the group name \"" + name + "\" is used twice");
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                          std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  ComponentOptions options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// The ICU spelling of a segment wildcard: an empty delimiter means any code point.
std::string icu_segment_wildcard(const ComponentOptions& options) {
  // Otherwise the delimiter is excluded, e.g. "/" gives "[^\/]+?".
  if (options.delimiter == 0) return "[\\x{0}-\\x{10FFFF}]+?";
  return "[^" + escape_regexp_string(std::string_view(&options.delimiter, 1)) + "]+?";
}

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// The canonical form that add_part compares regexps against and that pattern strings write; an
// empty delimiter gives "[^]+?".
std::string segment_wildcard_regexp(const ComponentOptions& options) {
  std::string out = "[^";
  if (options.delimiter != 0) out += escape_regexp_string(std::string_view(&options.delimiter, 1));
  out += "]+?";
  return out;
}

// Works byte by byte; UTF-8 lead and continuation bytes never match the ASCII set, so they pass
// through unchanged.
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string escape_regexp_string(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Component patterns are tokenised in strict mode, so any invalid character fails the parse.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const ComponentOptions& options,
                                               EncodingCallback encode) {
  auto tokens = tokenize(decode_utf8(input), TokenizePolicy::strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PartParser(std::move(*tokens), options, encode).run();
}

// Appends one name per non-fixed part, and the regex has one capture group per name in the same
// order; names is appended to, not cleared.
Result<std::string> generate_regular_expression(const std::vector<Part>& parts, const ComponentOptions& options,
                                                std::vector<std::string>& names) {
  std::string result = "^";
  for (const Part& part : parts) {
    const std::string modifier = modifier_text(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")" + modifier;
      }
      continue;
    }
    names.push_back(part.name);
    std::string value;
    if (part.type == PartType::regexp) {
      auto translated = regexp_for_icu(part.value);
      if (!translated) return std::unexpected(translated.error());
      value = std::move(*translated);
    } else if (part.type == PartType::segment_wildcard) {
      value = icu_segment_wildcard(options);
    } else {
      value = std::string(full_wildcard_regexp);
    }
    const bool repeated = part.modifier == PartModifier::zero_or_more || part.modifier == PartModifier::one_or_more;
    // Without a prefix or suffix a repeated part is wrapped so its one capture holds every
    // repetition, e.g. "((?:v)+)".
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeated) result += "(" + value + ")" + modifier;
      else result += "((?:" + value + ")" + modifier + ")";
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // An optional "/:id" with delimiter "/" gives "(?:\/([^\/]+?))?".
    if (!repeated) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier;
      continue;
    }
    // Repeats are joined by the suffix and prefix and captured as a whole: "/:id+" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and zero_or_more adds "?" after it.
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == PartModifier::zero_or_more) result += "?";
  }
  result += "$";
  return result;
}

// Writes parts back as pattern text, adding braces only where the text would otherwise reparse
// into different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const ComponentOptions& options) {
  std::string result;
  const auto starts_name_code_point = [](std::string_view text) {
    if (text.empty()) return false;
    return is_valid_name_code_point(decode_utf8(text).front(), false);
  };
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}" + modifier_text(part.modifier);
      }
      continue;
    }
    // Only names from the pattern are written; numeric names were assigned automatically and are
    // left out.
    const bool custom_name = !part.name.empty() && !(part.name[0] >= '0' && part.name[0] <= '9');
    const bool prefix_is_option =
        part.prefix.size() == 1 && options.prefix != 0 && part.prefix[0] == options.prefix;
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option);
    // A named segment wildcard followed by fixed text that starts with a name character, as ":id"
    // then "x", would reparse as ":idx"; followed by an unnamed part, its regexp would join the
    // name; so it is braced.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == PartModifier::none && next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        needs_grouping = starts_name_code_point(next->value);
      } else {
        needs_grouping = !next->name.empty() && next->name[0] >= '0' && next->name[0] <= '9';
      }
    }
    // Fixed text "a/" then an unprefixed ":id" would reparse with "/" as the prefix, so braces
    // give "a/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr && previous->type == PartType::fixed_text &&
        !previous->value.empty() && options.prefix != 0 && previous->value.back() == options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // Directly after an unbraced part with no modifier, "*" would be read as that part's
      // modifier, so "(.*)" is written instead.
      if (!custom_name && (previous == nullptr || previous->type == PartType::fixed_text ||
                           previous->modifier != PartModifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    // A suffix starting with a name character would extend the name, so the backslash turns that
    // character into an escape.
    if (part.type == PartType::segment_wildcard && custom_name && starts_name_code_point(part.suffix)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the escape at source[at] ("\" included) that the page's engine
// accepts, or 0. Unicode-mode engines refuse identity escapes of ordinary
// letters ("\m"), which ICU would read as the letter.
std::size_t escape_length(std::string_view source, std::size_t at, bool in_class) {
  if (at + 1 >= source.size()) return 0;
  const char c = source[at + 1];
  if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) return 2;
  if (std::string_view("fnrtvdDsSwW").find(c) != std::string_view::npos) return 2;
  if (in_class && c == '-') return 2;
  if (c == 'b' || (!in_class && c == 'B')) return 2;
  // "\0" is accepted only when no digit follows it.
  if (c == '0') return (at + 2 < source.size() && source[at + 2] >= '0' && source[at + 2] <= '9') ? 0 : 2;
  // A back-reference takes all of its digits: "\12" gives length 3.
  if (c >= '1' && c <= '9' && !in_class) {
    std::size_t end = at + 1;
    while (end < source.size() && source[end] >= '0' && source[end] <= '9') ++end;
    return end - at;
  }
  if (c == 'c') return (at + 2 < source.size() && is_letter(source[at + 2])) ? 3 : 0;
  if (c == 'x') return (at + 3 < source.size() && is_hex(source[at + 2]) && is_hex(source[at + 3])) ? 4 : 0;
  if (c == 'u') {
    if (at + 2 < source.size() && source[at + 2] == '{') {
      const std::size_t close = source.find('}', at + 3);
      if (close == std::string_view::npos || close == at + 3) return 0;
      for (std::size_t i = at + 3; i < close; ++i) {
        if (!is_hex(source[i])) return 0;
      }
      return close - at + 1;
    }
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      if (i >= source.size() || !is_hex(source[i])) return 0;
    }
    return 6;
  }
  // Any non-empty text inside the braces is accepted here.
  if (c == 'p' || c == 'P') {
    if (at + 2 >= source.size() || source[at + 2] != '{') return 0;
    const std::size_t close = source.find('}', at + 3);
    return close == std::string_view::npos || close == at + 3 ? 0 : close - at + 1;
  }
  if (c == 'k' && !in_class) {
    if (at + 2 >= source.size() || source[at + 2] != '<') return 0;
    const std::size_t close = source.find('>', at + 3);
    return close == std::string_view::npos || close == at + 3 ? 0 : close - at + 1;
  }
  return 0;
}

}  // namespace

// Rewrites the regexp text of a group into ICU syntax, tracking class depth because escapes and
// empty classes mean different things inside and outside a class.
Result<std::string> regexp_for_icu(std::string_view source) {
  // Set operations ("--", "&&") and nested classes read the same in ICU and
  // in the page's engine (the unicode-sets mode that patterns compile with).
  std::string out;
  out.reserve(source.size() + 8);
  int class_depth = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\') {
      // An escape that escape_length rejects fails the whole pattern.
      const std::size_t length = escape_length(source, i, class_depth > 0);
      if (length == 0) {
        return fail("Invalid URL pattern: the regexp group \"" + std::string(source) +
                    "\" holds an invalid escape at index " + std::to_string(i));
      }
      if (source[i + 1] == 'u' && length == 6) {
        // ICU spells a four-digit escape the same; only braces differ.
        out.append(source.substr(i, length));
      } else if (source[i + 1] == 'u') {
        out += "\\x{" + std::string(source.substr(i + 3, length - 4)) + "}";
      } else if (source[i + 1] == 'c') {
        // Clearing bit 0x20 upper-cases the control letter: "\cj" becomes "\cJ".
        out += "\\c" + std::string(1, static_cast<char>(source[i + 2] & ~0x20));
      } else {
        out.append(source.substr(i, length));
      }
      // Skips the rest of the escape; the loop's own increment covers the last character.
      i += length - 1;
      continue;
    }
    if (c == '[') {
      // "[^]" matches every code point, so it is spelled out as the full range.
      if (source.substr(i, 3) == "[^]") {  // any code point
        out += "[\\x{0}-\\x{10FFFF}]";
        i += 2;
        continue;
      }
      // "[]" matches nothing: inside a class it becomes an empty range, and outside it a lookahead
      // that always fails.
      if (source.substr(i, 2) == "[]") {  // no code point
        out += class_depth > 0 ? "[^\\x{0}-\\x{10FFFF}]" : "(?!)";
        i += 1;
        continue;
      }
      ++class_depth;
      out.push_back(c);
      if (i + 1 < source.size() && source[i + 1] == '^') out.push_back(source[++i]);
      continue;
    }
    // A "]" outside any class is copied as it stands without changing the depth.
    if (c == ']' && class_depth > 0) --class_depth;
    out.push_back(c);
  }
  // An unclosed class fails the whole pattern.
  if (class_depth > 0) return fail("Invalid URL pattern: a character class in a regexp group is not closed");
  return out;
}

}  // namespace sorvik::url::pattern
