/*
 * Turns host text into its URL-standard serialisation, appended to the caller's string. Failure is
 * reported as a static reason text and nullptr means success. parse_host sends bracketed text to
 * the IPv6 parser and serialiser, and opaque hosts to a forbidden-code-point check plus
 * percent-encoding. Everything else goes through percent-decoding and domain_to_ascii, followed by
 * an IPv4 check on the ASCII result. domain_to_ascii only lower-cases plain ASCII names. Names
 * that need UTS 46 are remapped for newer Unicode code points, go through one ICU instance built
 * on first use, and are then checked for nested Punycode.
 */
#include "sorvik/url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <memory>

#include "sorvik/url/percent.hpp"

namespace sorvik::url {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidIdn = "invalid international domain name";

// Code points no host may contain; an opaque host is checked against this set alone.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A domain also refuses every C0 control, "%" and DEL; this runs on the ASCII output, after
// percent-decoding.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// IPv4 number parser: nullopt on failure; values above 2^32 saturate, which
// is enough for every range check the caller makes.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // "0x" or "0X" selects hex, and a leading "0" with more digits selects octal; the prefix is
  // dropped. So "0x7f" gives 127, "010" gives 8, "09" fails because 9 is no octal digit, and a
  // lone "0" stays decimal.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // A bare prefix such as "0x" reads as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // Capping at 2^40 keeps the multiply from overflowing on long digit strings while staying
    // above every limit parse_ipv4 checks.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  // The standard's flags: CheckBidi, CheckJoiners, nontransitional;
  // UseSTD3ASCIIRules and VerifyDnsLength off. ICU has no CheckHyphens switch,
  // so its hyphen errors are masked below instead. The instance is immutable
  // and safe to share between threads.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    // If ICU cannot open the instance, the pointer stays null and every domain that needs UTS 46
    // then fails as an invalid international domain name.
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(err) ? p : nullptr);
  }();
  return instance.get();
}

// These error bits are masked out of ICU's report: the hyphen rules, plus the empty-label and
// length checks.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Whether domain needs UTS 46 processing beyond lower-casing: non-ASCII, or a
// label in Punycode form that must be validated.
bool needs_idna(std::string_view domain) {
  // Only a label's first four characters are compared with "xn--", ignoring case. An ASCII domain
  // without that prefix is just lower-cased by the caller.
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    unsigned char c = domain[i];
    if (c >= 0x80) return true;
    if (label_start && i + 3 < domain.size() && ascii_lower(c) == 'x' && ascii_lower(domain[i + 1]) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-')
      return true;
    label_start = c == '.';
  }
  return false;
}

// ICU 72 carries the UTS 46 mapping of Unicode 15.0. Unicode 15.1 changed the
// status of these code points (case-folding pairs now mapped, default
// ignorables now ignored, corrected ideograph mappings); hosts must get the
// current mapping, so these are applied ahead of ICU. 0 means "ignored".
char32_t newer_uts46_mapping(char32_t cp, bool& changed) {
  // changed tells the caller whether cp was remapped, which separates an ignored code point (0)
  // from an unchanged one.
  changed = true;
  if (cp >= 0x10A0 && cp <= 0x10C5) return cp + 0x1C60;  // Georgian capitals to lower case
  switch (cp) {
    case 0x10C7: return 0x2D27;
    case 0x10CD: return 0x2D2D;
    case 0x1E9E: return 0x00DF;
    case 0x04C0: return 0x04CF;
    case 0x2132: return 0x214E;
    case 0x2183: return 0x2184;
    case 0xF951: return 0x964B;
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x3164: case 0xFFA0:
      return 0;
    default:
      if (cp >= 0x1D173 && cp <= 0x1D17A) return 0;
      changed = false;
      return cp;
  }
}

// UTF-8 encoding in one to four bytes by value range, used only for the results of
// newer_uts46_mapping.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Rewrites domain into mapped when any code point needs the newer mapping.
// Invalid UTF-8 is left for ICU to refuse.
bool apply_newer_mapping(std::string_view domain, std::string& mapped) {
  bool any = false;
  for (std::size_t i = 0; i < domain.size();) {
    unsigned char b = domain[i];
    // The sequence length comes from the lead byte: 110xxxxx is two, 1110xxxx three, 11110xxx
    // four. Continuation bytes and other leads count as one byte and are copied through.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || i + len > domain.size()) {
      if (any) mapped += static_cast<char>(b);
      ++i;
      continue;
    }
    // 0x7F >> len keeps the lead byte's payload bits: five for two-byte, four for three-byte and
    // three for four-byte sequences.
    char32_t cp = b & (0x7F >> len);
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char t = domain[i + k];
      valid = valid && (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    bool changed = false;
    // A sequence with a bad continuation byte is left unmapped.
    char32_t to = valid ? newer_uts46_mapping(cp, changed) : cp;
    // mapped is built only from the first change on. The untouched prefix is copied once and each
    // later piece appended, so a domain with no change is never copied.
    if (changed && !any) {
      any = true;
      mapped.assign(domain.substr(0, i));
    }
    if (any) {
      if (changed) {
        // A code point mapped to 0 is ignored and so dropped.
        if (to != 0) append_utf8(mapped, to);
      } else {
        mapped.append(domain.substr(i, len));
      }
    }
    i += len;
  }
  return any;
}

// The label rule that ICU 72 predates: a Punycode label must not decode to a
// label that itself begins with "xn--".
bool has_nested_ace_label(const UIDNA* idna, std::string_view ascii) {
  std::size_t start = 0;
  // start <= size also visits the empty label after a trailing dot, which never passes the prefix
  // test.
  while (start <= ascii.size()) {
    std::size_t dot = ascii.find('.', start);
    std::string_view label = ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() > 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      // A label that ICU cannot decode is not rejected by this check.
      char decoded[256];
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), decoded,
                                             sizeof decoded, &info, &err);
      if (U_SUCCESS(err) && len >= 4 && (decoded[0] | 0x20) == 'x' && (decoded[1] | 0x20) == 'n' &&
          decoded[2] == '-' && decoded[3] == '-')
        return true;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// Follows the URL standard's IPv6 parser. Pieces fill address from the left, compress holds the
// piece index where "::" stood, and at yields -1 past the end so look-ahead never reads outside
// input.
const char* parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  std::size_t n = input.size(), p = 0;
  int piece = 0, compress = -1;
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading ":" must be "::"; piece 0 stays zero and compression starts at piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return kInvalidIpv6;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return kInvalidIpv6;
    if (at(p) == ':') {
      // A second "::" is refused.
      if (compress != -1) return kInvalidIpv6;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits form a piece; a fifth digit is left over and fails below as an
    // unexpected character.
    while (length < 4 && at(p) != -1 && hex_digit(at(p)) >= 0) {
      value = value * 16 + hex_digit(at(p));
      ++p;
      ++length;
    }
    // A "." means the digits just read begin an embedded IPv4 address. The pointer rewinds over
    // them, and two pieces must remain, so piece may be at most 6.
    if (at(p) == '.') {
      if (length == 0) return kInvalidIpv6;
      p -= length;
      if (piece > 6) return kInvalidIpv6;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return kInvalidIpv6;
        }
        if (at(p) < '0' || at(p) > '9') return kInvalidIpv6;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          // Leading zeros are refused, since a number that is 0 may take no further digit ("01"
          // fails), and each number is at most 255.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return kInvalidIpv6;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return kInvalidIpv6;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        // Two dotted numbers fill one 16-bit piece, the first as the high byte.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return kInvalidIpv6;
      // The embedded address ends the input; its last piece is already stored, so the store below
      // is skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ":" may not end the address.
      if (at(p) == -1) return kInvalidIpv6;
    } else if (at(p) != -1) {
      return kInvalidIpv6;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after compress to the end, leaving zeros in their place. For "1::2",
  // 1 goes to piece 0, "::" sets compress to 2 and 2 goes to piece 2. The one swap moves it to
  // piece 7, giving 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kInvalidIpv6;
  }
  return nullptr;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict > keeps the first of equally long runs, and best starting at 1 means a single
    // zero piece is never compressed.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // Only one ":" is added inside the address, because the previous piece already wrote its
      // separator. Skipping best - 1, plus the loop's increment, passes the whole run:
      // 1,0,0,0,0,0,0,2 gives "[1::2]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    // Lower-case hex without leading zeros; a zero piece still prints "0" because the last nibble
    // always prints.
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        out += hex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // the text was "." alone: one empty part
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && c >= '0' && c <= '9';
    // A last part of decimal digits counts whatever its size. So "example.123" is sent on and
    // fails as an invalid IPv4 address; a hex or octal form such as "0x1f" counts when it parses.
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is dropped, but a lone "." is kept and fails as an empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is parsed.
    if (count == 4) return std::nullopt;
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last must fit in one byte; the last fills the remaining 5 - count bytes. So
  // "1.2.3" allows 16 bits in its last part, and "0x7f.1" reads as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    unsigned n = (address >> (8 * i)) & 0xff;
    char buf[3];
    int len = 0;
    do {
      buf[len++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    while (len) out += buf[--len];
    if (i) out += '.';
  }
}

const char* domain_to_ascii(std::string_view domain, std::string& out) {
  // start marks where this domain's text begins in out, so the checks below see only what was
  // appended.
  std::size_t start = out.size();
  if (!needs_idna(domain)) {
    for (unsigned char c : domain) out += static_cast<char>(ascii_lower(c));
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return kInvalidIdn;
    std::string mapped;
    // The newer mappings are applied to a private copy before ICU sees the domain.
    if (apply_newer_mapping(domain, mapped)) domain = mapped;
    char stack[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), stack,
                                         sizeof stack, &info, &err);
    // When the 256-byte stack buffer is too short, the first call reports the needed length and
    // the retry writes into a buffer of exactly that size.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      std::string big(static_cast<std::size_t>(len), '\0');
      err = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), big.data(), len,
                                   &info, &err);
      if (U_FAILURE(err)) return kInvalidIdn;
      out.append(big.data(), static_cast<std::size_t>(len));
    } else {
      if (U_FAILURE(err)) return kInvalidIdn;
      out.append(stack, static_cast<std::size_t>(len));
    }
    // Any error bit outside the masked set refuses the name, even though ICU produced output.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return kInvalidIdn;
    if (has_nested_ace_label(idna, std::string_view(out).substr(start))) return kInvalidIdn;
  }
  // An empty result, as from an empty input, fails.
  if (out.size() == start) return kInvalidIdn;
  // Forbidden characters are checked on the output, so a "/" that percent-decoding produced from
  // "%2F" is refused as an invalid domain character.
  for (std::size_t i = start; i < out.size(); ++i)
    if (is_forbidden_domain(static_cast<unsigned char>(out[i]))) return kInvalidDomain;
  return nullptr;
}

const char* parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // "[" must be matched by a final "]"; the brackets are stripped before parsing and written
    // again by the serialiser.
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::array<std::uint16_t, 8> address;
    if (const char* e = parse_ipv6(input.substr(1, input.size() - 2), address)) return e;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (is_opaque) {
    // An opaque host keeps its case and its "%" escapes; after the forbidden check it is only
    // percent-encoded with the C0 control set.
    for (unsigned char c : input)
      if (is_forbidden_host(c)) return kInvalidDomain;
    percent_encode_append(out, input, EncodeSet::c0_control);
    return nullptr;
  }
  std::size_t start = out.size();
  // Percent-decoding runs only when a "%" is present.
  if (input.find('%') == std::string_view::npos) {
    if (const char* e = domain_to_ascii(input, out)) return e;
  } else {
    if (const char* e = domain_to_ascii(percent_decode(input), out)) return e;
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_a_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return kInvalidIpv4;
    out.resize(start);
    serialize_ipv4(*ipv4, out);
  }
  return nullptr;
}

}  // namespace sorvik::url
