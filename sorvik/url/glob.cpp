/*
 * Compiles a glob pattern into tokens and matches whole texts against them. create decodes the
 * pattern once, folds each run of stars into one token and turns each bracket class into inclusive
 * ranges. matches then uses one of two walkers. With neither the separator rule nor the
 * leading-dot rule set, it uses a backtracking scan over the text's bytes; otherwise it fills a
 * table over decoded code points. Both walkers hand every non-star token to single, so literals,
 * "?" and classes, case folding included, behave the same in both.
 */
#include "sorvik/url/glob.hpp"

#include <unicode/uchar.h>

#include "sorvik/url/pattern_parser.hpp"

namespace sorvik::url {

namespace {

using Kind = GlobPattern::Token::Kind;

using pattern::next_code_point;

bool same(char32_t a, char32_t b, bool case_sensitive) {
  if (a == b) return true;
  if (case_sensitive) return false;
  return u_foldCase(static_cast<UChar32>(a), U_FOLD_CASE_DEFAULT) ==
         u_foldCase(static_cast<UChar32>(b), U_FOLD_CASE_DEFAULT);
}

bool in_class(const GlobPattern::Token& token, char32_t c, bool case_sensitive) {
  auto contains = [&](char32_t x) {
    for (const auto& [low, high] : token.ranges) {
      if (x >= low && x <= high) return true;
    }
    return false;
  };
  bool found = contains(c);
  // When case is ignored, a class also accepts c if its lower-case or upper-case form falls in a
  // range, so "[a-z]" takes "Q".
  if (!found && !case_sensitive) {
    found = contains(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)))) ||
            contains(static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
  }
  // Negation is applied after the case lookup, so with case ignored "[!a]" rejects both "a" and
  // "A".
  return found != token.negated;
}

// One token against one character, stars aside.
bool single(const GlobPattern::Token& token, char32_t c, bool case_sensitive) {
  switch (token.kind) {
    case Kind::literal: return same(token.code_point, c, case_sensitive);
    case Kind::any_character: return true;
    case Kind::character_class: return in_class(token, c, case_sensitive);
    case Kind::any_run:
    case Kind::any_path: break;
  }
  return false;
}

}  // namespace

Result<GlobPattern> GlobPattern::create(std::string_view pattern, GlobOptions options) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  glob.options_ = options;
  const std::u32string cps = pattern::decode_utf8(pattern);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    Token token;
    if (c == U'*') {
      std::size_t end = i;
      while (end < cps.size() && cps[end] == U'*') ++end;
      const bool whole_segment = end - i >= 2 && (i == 0 || cps[i - 1] == U'/') &&
                                 (end == cps.size() || cps[end] == U'/');
      token.kind = whole_segment && options.require_literal_separator ? Kind::any_path : Kind::any_run;
      i = end - 1;
    } else if (c == U'?') {
      token.kind = Kind::any_character;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      token.kind = Kind::character_class;
      // first marks where the members begin, so a "]" at first is a member and not the close:
      // "[]a]" is the class of "]" and "a".
      if (j < cps.size() && cps[j] == U'!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < cps.size()) {
        if (cps[j] == U']' && j > first) {
          closed = true;
          break;
        }
        char32_t low = cps[j];
        char32_t high = low;
        // A "-" starts a range only when a code point follows it and that code point is not "]".
        // So the "-" in "[a-]" is a member, while "[a-z]" stores a..z and leaves j on "z".
        if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
          high = cps[j + 2];
          j += 2;
        }
        // Ranges compare code point values, so "[z-a]" fails here instead of matching nothing.
        if (high < low) return fail("the range " + pattern::encode_utf8(std::u32string{low, U'-', high}) +
                                    " in glob pattern \"" + glob.text_ + "\" runs backwards");
        token.ranges.emplace_back(low, high);
        ++j;
      }
      if (!closed) return fail("the character class at index " + std::to_string(i) + " of glob pattern \"" +
                               glob.text_ + "\" is not closed");
      // i lands on the closing "]", and the loop's increment steps past it.
      i = j;
    } else {
      token.code_point = c;
    }
    glob.tokens_.push_back(std::move(token));
  }
  // With both options off, only any_run and single-character tokens can exist, which is what
  // matches_simple relies on.
  glob.simple_ = !options.require_literal_separator && !options.require_literal_leading_dot;
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  return simple_ ? matches_simple(text) : matches_general(text);
}

// The classic wildcard walk: on a mismatch, let the latest "*" take one more
// character. With one kind of star this never needs to revisit earlier stars,
// and it allocates nothing.
bool GlobPattern::matches_simple(std::string_view text) const {
  const bool case_sensitive = options_.case_sensitive;
  std::size_t t = 0;
  std::size_t p = 0;
  // star_token is the last any_run seen and star_text the byte offset where it began consuming.
  // npos means no star yet, so a mismatch then is final.
  std::size_t star_token = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Kind::any_run) {
      star_token = p++;
      star_text = t;
      continue;
    }
    if (p < tokens_.size()) {
      std::size_t after = t;
      const char32_t c = next_code_point(text, after);
      if (single(tokens_[p], c, case_sensitive)) {
        ++p;
        t = after;
        continue;
      }
    }
    // Backtrack: restart just after the star and let it swallow one more code point. For "a*c" on
    // "abc", "c" fails on "b", the star takes "b", then "c" matches at offset 2 and all tokens are
    // used.
    if (star_token == std::string_view::npos) return false;
    p = star_token + 1;
    next_code_point(text, star_text);
    t = star_text;
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::any_run) ++p;
  // Trailing stars match the empty rest; any other token left over means the text ran out too
  // early.
  return p == tokens_.size();
}

// With separator or leading-dot rules, a table of which text prefixes each
// pattern prefix can match.
bool GlobPattern::matches_general(std::string_view text) const {
  const std::u32string cps = pattern::decode_utf8(text);
  const bool case_sensitive = options_.case_sensitive;
  const bool literal_separator = options_.require_literal_separator;
  // A dot is protected at the very start, and right after a "/" only when separators are literal
  // as well.
  auto protected_dot = [&](std::size_t at) {
    if (!options_.require_literal_leading_dot || cps[at] != U'.') return false;
    return at == 0 || (literal_separator && cps[at - 1] == U'/');
  };
  // row[j] is 1 when the tokens so far can match exactly the first j code points; row[0] is set
  // because the empty prefix matches the empty pattern.
  std::vector<char> row(cps.size() + 1, 0);
  std::vector<char> next(cps.size() + 1, 0);
  row[0] = 1;
  for (const Token& token : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    if (token.kind == Kind::any_run || token.kind == Kind::any_path) {
      bool reachable = false;
      // A star carries every reachable prefix forward until it would have to consume a blocked
      // code point: a protected dot, or for any_run a guarded "/". next[j] is set before the
      // check, since stopping before the blocked code point is allowed. With the leading-dot rule,
      // "*" against ".a" leaves only next[0] set and fails.
      for (std::size_t j = 0; j <= cps.size(); ++j) {
        if (row[j]) reachable = true;
        next[j] = reachable;
        if (j == cps.size()) break;
        const bool blocked = protected_dot(j) || (token.kind == Kind::any_run && literal_separator && cps[j] == U'/');
        if (blocked) reachable = false;
      }
    } else {
      for (std::size_t j = 0; j < cps.size(); ++j) {
        if (!row[j]) continue;
        const char32_t c = cps[j];
        // Only a literal may consume a protected dot or a guarded "/"; "?" and classes skip those
        // positions.
        if (token.kind != Kind::literal && (protected_dot(j) || (literal_separator && c == U'/'))) continue;
        if (single(token, c, case_sensitive)) next[j + 1] = 1;
      }
    }
    row.swap(next);
  }
  return row[cps.size()] != 0;
}

}  // namespace sorvik::url
