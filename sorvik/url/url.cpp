/*
 * Parses URL text into a Url record and serialises it back, following the URL standard's basic
 * parser. parse_url first tries parse_plain, a few scans for a plain absolute web URL, and falls
 * back to BasicParser, a state machine over input bytes that writes straight into the Url's
 * fields. The setters run the same machine on an existing Url with a state override, so each
 * state's override branch must return early and keep the fields already set. Between states a
 * per-thread scratch buffer holds the pending scheme, credentials, host, port or path segment. The
 * getters and href rebuild strings from the stored components, where path_ holds either "/"-joined
 * segments or an opaque path's text.
 */
#include "sorvik/url/url.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "sorvik/url/host.hpp"
#include "sorvik/url/percent.hpp"

namespace sorvik::url {
namespace {

// Failure reasons that run returns; parse_url hands a non-null reason to fail, and the setters
// only test it for null.
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidScheme = "invalid scheme";

// at() returns this past either end of the input, so each state can tell end of input apart from
// every byte value 0 to 255.
constexpr int kEof = -1;

// OR-ing 0x20 folds upper-case ASCII onto lower-case, e.g. 'A' (0x41) becomes 'a' (0x61); kEof
// stays -1 and fails both bounds.
bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Only A to Z change; every other byte, including non-ASCII, is returned as it is.
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Accepts "c:" and "C|" alike; the "|" form is rewritten to ":" when it becomes a file path's
// first segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// "c:/x", "c:?q" and "c:" qualify; "c:x" does not, so it stays a relative segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is lowered, so b must already be lower-case: iequals("%2E", "%2e") is true,
// iequals("%2e", "%2E") is false.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}
// Dot segments may be percent-encoded in any case: "%2E" is ".", and "%2e%2E" or ".%2e" is "..".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// All C0 controls and space (0x00 to 0x20); these are trimmed from both ends of a fresh parse.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
// Tabs and newlines are dropped anywhere in the input, not only at the ends.
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The first segment of a serialised non-opaque path ("" if the list is empty).
std::string_view first_segment(std::string_view path) {
  // The path starts with "/", so the search begins at 1: "/C:/x" finds the slash at 3 and yields
  // "C:"; "/C:" with no later slash yields "C:".
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

using StopSet = std::array<bool, 256>;
// Builds a 256-entry lookup so run_end tests each byte with one load.
constexpr StopSet stops(std::string_view chars) {
  StopSet set{};
  for (char c : chars) set[static_cast<unsigned char>(c)] = true;
  return set;
}
// The bytes that end a run in each state, for special and other schemes.
// With a state override "?" and "#" belong to the path and the query.
constexpr StopSet kPathStops[2][2] = {{stops("/?#"), stops("/")}, {stops("/\\?#"), stops("/\\")}};
// An opaque path runs until a query or fragment starts.
constexpr StopSet kOpaquePathStops = stops("?#");
// Indexed by whether an override is active: a fresh parse ends the query at "#", while the search
// setter takes "#" into the query.
constexpr StopSet kQueryStops[2] = {stops("#"), stops("")};
constexpr StopSet kFragmentStops = stops("");
// Indexed by special(); "@" is a stop so each credential separator reaches the authority state one
// at a time, and backslash ends the authority only for special schemes.
constexpr StopSet kAuthorityStops[2] = {stops("@/?#"), stops("@/?#\\")};
// Brackets stop a run so the host state can track whether a ":" lies inside an IPv6 literal.
constexpr StopSet kHostStops[2] = {stops(":/?#[]"), stops(":/?#[]\\")};

}  // namespace

// "file" is special but has no default port, so default_port returns nothing for it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// The basic URL parser as one state machine over the bytes of the input.
// Non-ASCII bytes only ever take the "any other code point" branches, and
// their UTF-8 form is what gets percent-encoded, so walking bytes instead of
// code points gives the same result without decoding.
class BasicParser {
 public:
  // For a fresh parse url_.scheme_ is empty, so scheme_changed leaves both flags false until a
  // scheme is read; for a setter it takes them from the scheme already stored. Trimming is skipped
  // under an override, so a setter's leading or trailing spaces reach the state.
  BasicParser(std::string_view input, const Url* base, Url& url, std::optional<ParserState> override)
      : base_(base), url_(url), override_(override), buffer_(scratch()) {
    buffer_.clear();
    scheme_changed();
    if (!override) {
      while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
      while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    }
    // Scanning first spares a copy in the common case where the input has no tab or newline.
    bool has_tabs = !input.empty() && (std::memchr(input.data(), '\t', input.size()) ||
                                       std::memchr(input.data(), '\n', input.size()) ||
                                       std::memchr(input.data(), '\r', input.size()));
    if (has_tabs) {
      cleaned_.reserve(input.size());
      for (char c : input)
        if (!is_tab_or_newline(c)) cleaned_ += c;
      // input_ views cleaned_, a member, so the view lives exactly as long as the parser.
      input_ = cleaned_;
    } else {
      input_ = input;
    }
  }

  // nullptr on success, otherwise the failure reason.
  const char* run();

  // Nearly every address the client sees is an absolute URL of a web scheme in
  // its plain form: lower-case scheme, "//", a host of letters, digits, "-",
  // "." and "_", an optional port, and a path without dot segments or
  // backslashes. Such input needs none of the state machine's rewriting, so it
  // is taken in a few scans. False, with `url` untouched, for anything else:
  // the state machine then parses it.
  static bool parse_plain(std::string_view input, Url& url);

 private:
  // Any index outside the input, including -1 after a restart, reads as kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  std::string_view remaining() const {
    std::size_t from = static_cast<std::size_t>(pointer_ + 1);
    return from <= input_.size() ? input_.substr(from) : std::string_view{};
  }
  // The input from the current byte on; empty once the pointer is past the end. Used to test for a
  // drive letter at the current position.
  std::string_view from_pointer() const {
    std::size_t from = static_cast<std::size_t>(pointer_);
    return from <= input_.size() ? input_.substr(from) : std::string_view{};
  }
  bool special() const { return special_; }
  bool is_file() const { return file_; }
  // Must follow every write to url_.scheme_, since special() and is_file() read these cached flags
  // rather than the scheme.
  void scheme_changed() {
    special_ = is_special_scheme(url_.scheme_);
    file_ = url_.scheme_ == "file";
  }
  // The end of the run of bytes from the pointer on that holds no stop byte
  // after the current one (which the state has already taken as ordinary).
  std::size_t run_end(const StopSet& stops) const {
    // Starts one past the pointer because the current byte was already accepted. For "ab/c" with
    // the pointer at 0 and stop "/", end is 2 and the run is "ab".
    std::size_t end = static_cast<std::size_t>(pointer_) + 1, n = input_.size();
    while (end < n && !stops[static_cast<unsigned char>(input_[end])]) ++end;
    return end;
  }
  // Encodes such a run in one pass (runs instead of bytes keep the common
  // case to a few appends), leaving the pointer on the run's last byte.
  void encode_run(std::string& out, const StopSet& stops, EncodeSet set) {
    std::size_t start = static_cast<std::size_t>(pointer_), end = run_end(stops);
    percent_encode_append(out, input_.substr(start, end - start), set);
    // Leaving the pointer on the run's last byte means the loop's increment lands on the stop
    // byte, which the state then handles.
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  void copy_run(std::string& out, const StopSet& stops) {
    std::size_t start = static_cast<std::size_t>(pointer_), end = run_end(stops);
    out.append(input_.substr(start, end - start));
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
  }

  // "/a/b" becomes "/a" and "/a" becomes "". For a file URL whose only segment is a normalised
  // drive letter, "/C:" is kept so ".." cannot climb above the drive.
  void shorten_path() {
    std::string& path = url_.path_;
    if (is_file() && path.rfind('/') == 0 && is_normalized_windows_drive_letter(first_segment(path))) return;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
  // An empty segment adds a bare "/", which is how trailing slashes such as "/a/" are produced.
  void append_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
  }


  // Views either the caller's input, trimmed, or cleaned_; the caller's text must outlive the
  // parser.
  std::string_view input_;
  std::string cleaned_;
  const Url* base_;
  Url& url_;
  // Set only by the setters; it picks the start state and makes several states stop early instead
  // of moving on.
  std::optional<ParserState> override_;
  // One scratch buffer per thread: parses never nest, and reusing it spares
  // an allocation per parse.
  static std::string& scratch() {
    thread_local std::string buffer;
    return buffer;
  }
  // The scratch buffer is reused across parses on one thread, so the constructor clears it before
  // use.
  std::string& buffer_;
  // Can go to -1 when a state restarts from the input's beginning; the loop's increment then
  // brings it to 0.
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false, file_ = false;
  // at_sign_seen_ marks that credentials were split off; password_token_seen_ sends later
  // credential text into the password; inside_brackets_ keeps an IPv6 literal's colons from
  // starting the port.
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

// Each pass hands byte c to the current state; a state that decrements pointer_ makes the next
// state reconsume the same byte. One pass sees kEof before the loop exits, and nullptr also covers
// the early override returns that leave the URL unchanged.
const char* BasicParser::run() {
  using S = ParserState;
  S state = override_.value_or(S::scheme_start);
  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case S::scheme_start:
        if (is_alpha(c)) {
          buffer_ += lower(c);
          state = S::scheme;
        } else if (!override_) {
          state = S::no_scheme;
          // Reconsume the first byte as the start of a relative reference.
          --pointer_;
        } else {
          return kInvalidScheme;
        }
        break;

      case S::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer_ += lower(c);
        } else if (c == ':') {
          // A scheme setter whose change is refused returns nullptr without touching the URL, so
          // the setter still reports success; switching "http" to "foo" is refused because the
          // special flag would change.
          if (override_) {
            bool buffer_special = is_special_scheme(buffer_);
            if (special() != buffer_special) return nullptr;
            if ((url_.includes_credentials() || url_.port_) && buffer_ == "file") return nullptr;
            if (is_file() && url_.host_ && url_.host_->empty()) return nullptr;
          }
          url_.scheme_ = buffer_;
          scheme_changed();
          if (override_) {
            // A port equal to the new scheme's default is dropped, e.g. port 443 after switching
            // "http" to "https".
            if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
            return nullptr;
          }
          buffer_.clear();
          if (is_file()) {
            state = S::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = S::special_relative_or_authority;
          } else if (special()) {
            state = S::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state = S::path_or_authority;
            ++pointer_;
          } else {
            // Any other non-special URL, such as "mailto:x", keeps its path as opaque text.
            url_.path_.clear();
            url_.opaque_path_ = true;
            state = S::opaque_path;
          }
        } else if (!override_) {
          buffer_.clear();
          state = S::no_scheme;
          // The text was not a scheme (e.g. "a b"), so the partial scheme is dropped and pointer_
          // = -1 makes the next pass restart at byte 0 in no_scheme.
          pointer_ = -1;
        } else {
          return kInvalidScheme;
        }
        break;

      case S::no_scheme:
        // A relative reference needs a base, and a base with an opaque path only accepts a
        // fragment-only input.
        if (!base_ || (base_->opaque_path_ && c != '#')) return kNoBase;
        // Base "mailto:x" with input "#f" gives "mailto:x#f": everything but the fragment comes
        // from the base.
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          scheme_changed();
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = S::fragment;
        } else if (base_->scheme_ != "file") {
          state = S::relative;
          --pointer_;
        } else {
          state = S::file;
          --pointer_;
        }
        break;

      case S::special_relative_or_authority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = S::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = S::relative;
          --pointer_;
        }
        break;

      case S::path_or_authority:
        if (c == '/') {
          state = S::authority;
        } else {
          state = S::path;
          --pointer_;
        }
        break;

      case S::relative:
        url_.scheme_ = base_->scheme_;
        scheme_changed();
        if (c == '/' || (special() && c == '\\')) {
          state = S::relative_slash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = S::query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = S::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = S::path;
            --pointer_;
          }
        }
        break;

      case S::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = S::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = S::authority;
        } else {
          // "/x" against a base keeps the base's authority but none of its path.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = S::path;
          --pointer_;
        }
        break;

      case S::special_authority_slashes:
        state = S::special_authority_ignore_slashes;
        if (c == '/' && at(pointer_ + 1) == '/') ++pointer_;
        else --pointer_;
        break;

      case S::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = S::authority;
          --pointer_;
        }
        break;

      case S::authority:
        if (c == '@') {
          // A later "@" means the earlier one belonged to the credentials, so it is put back
          // encoded. For "a@b@host", the username gets "a", then the buffer "b" becomes "%40b" and
          // the username ends as "a%40b".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // Split at the first ':' not yet seen in an earlier credential part.
          std::string_view view = buffer_;
          if (!password_token_seen_) {
            std::size_t colon = view.find(':');
            percent_encode_append(url_.username_, view.substr(0, colon), EncodeSet::userinfo);
            if (colon != std::string_view::npos) {
              password_token_seen_ = true;
              percent_encode_append(url_.password_, view.substr(colon + 1), EncodeSet::userinfo);
            }
          } else {
            percent_encode_append(url_.password_, view, EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return kEmptyHost;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = S::host;
        } else {
          copy_run(buffer_, kAuthorityStops[special()]);
        }
        break;

      case S::host:
      case S::hostname:
        // Under an override a file URL's host goes through file_host, which maps "localhost" to an
        // empty host.
        if (override_ && is_file()) {
          --pointer_;
          state = S::file_host;
        } else if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return kEmptyHost;
          // The hostname setter refuses input that carries a port.
          if (override_ == S::hostname) return kInvalidDomain;
          std::string host;
          // The last argument is set for non-special schemes; a non-null result is the failure
          // reason.
          if (const char* e = parse_host(buffer_, !special(), host)) return e;
          url_.host_ = std::move(host);
          buffer_.clear();
          state = S::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return kEmptyHost;
          // Emptying the host of a URL that has credentials or a port leaves the URL unchanged.
          if (override_ && buffer_.empty() && (url_.includes_credentials() || url_.port_)) return nullptr;
          std::string host;
          if (const char* e = parse_host(buffer_, !special(), host)) return e;
          url_.host_ = std::move(host);
          buffer_.clear();
          state = S::path_start;
          if (override_) return nullptr;
        } else if (c == '[' || c == ']') {
          // "[" opens an IPv6 literal and "]" closes it; both stay in the buffer for parse_host.
          inside_brackets_ = c == '[';
          buffer_ += static_cast<char>(c);
        } else {
          copy_run(buffer_, kHostStops[special()]);
        }
        break;

      case S::port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so "70000" fails at its fifth digit and a long digit
              // string cannot wrap the 32-bit value.
              if (port > 65535) return kInvalidPort;
            }
            if (default_port(url_.scheme_) == port) url_.port_.reset();
            else url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
            if (override_) return nullptr;
          }
          // Only reached with an empty buffer: a port setter whose input begins with a non-digit
          // fails.
          if (override_) return kInvalidPort;
          state = S::path_start;
          --pointer_;
        } else {
          return kInvalidPort;
        }
        break;

      case S::file:
        url_.scheme_ = "file";
        scheme_changed();
        // A file URL always has a host, empty by default, unless a base or a later state sets one.
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = S::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = S::query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = S::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) shorten_path();
            else url_.path_.clear();
            state = S::path;
            --pointer_;
          }
        } else {
          state = S::path;
          --pointer_;
        }
        break;

      case S::file_slash:
        if (c == '/' || c == '\\') {
          state = S::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            std::string_view first = first_segment(base_->path_);
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(first))
              append_segment(first);
          }
          state = S::path;
          --pointer_;
        }
        break;

      case S::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!override_ && is_windows_drive_letter(buffer_)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = S::path;
          } else if (buffer_.empty()) {
            url_.host_.emplace();
            if (override_) return nullptr;
            state = S::path_start;
          } else {
            std::string host;
            if (const char* e = parse_host(buffer_, !special(), host)) return e;
            if (host == "localhost") host.clear();
            url_.host_ = std::move(host);
            if (override_) return nullptr;
            buffer_.clear();
            state = S::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case S::path_start:
        if (special()) {
          state = S::path;
          // A special URL's path always starts with a slash; a leading "/" or "\" is consumed,
          // anything else is reconsumed as segment text.
          if (c != '/' && c != '\\') --pointer_;
        } else if (!override_ && c == '?') {
          url_.query_.emplace();
          state = S::query;
        } else if (!override_ && c == '#') {
          url_.fragment_.emplace();
          state = S::fragment;
        } else if (c != kEof) {
          state = S::path;
          if (c != '/') --pointer_;
        } else if (override_ && !url_.host_) {
          append_segment({});
        }
        break;

      case S::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          bool slash = c == '/' || (special() && c == '\\');
          // ".." pops the last segment; if it ends the path it leaves a trailing slash: "/a/b/.."
          // gives "/a/". A single dot is dropped before a slash and turned into a trailing slash
          // at the end.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) append_segment({});
          } else if (is_single_dot(buffer_) && !slash) {
            append_segment({});
          } else if (!is_single_dot(buffer_)) {
            // Only the first segment of a file path is normalised, e.g. "C|" to "C:".
            if (is_file() && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            append_segment(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = S::query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = S::fragment;
          }
        } else {
          // Under an override "?" and "#" are path bytes, so set_pathname("a?b") encodes the "?"
          // into the path.
          encode_run(buffer_, kPathStops[special()][override_.has_value()], EncodeSet::path);
        }
        break;

      case S::opaque_path:
        if (c == '?' || c == '#') {
          // A space right before a query or fragment is written "%20", so that it survives a round trip
          // (a serialised URL loses its trailing spaces when it is parsed again).
          if (!url_.path_.empty() && url_.path_.back() == ' ') {
            url_.path_.pop_back();
            url_.path_ += "%20";
          }
          if (c == '?') {
            url_.query_.emplace();
            state = S::query;
          } else {
            url_.fragment_.emplace();
            state = S::fragment;
          }
        } else if (c != kEof) {
          // An opaque path only encodes C0 controls, DEL and non-ASCII bytes.
          encode_run(url_.path_, kOpaquePathStops, EncodeSet::c0_control);
        }
        break;

      case S::query:
        // Under an override "#" belongs to the query instead of starting a fragment.
        if ((!override_ && c == '#') || c == kEof) {
          if (c == '#') {
            url_.fragment_.emplace();
            state = S::fragment;
          }
        } else {
          if (!url_.query_) url_.query_.emplace();
          // Special schemes also encode "'" in the query.
          encode_run(*url_.query_, kQueryStops[override_.has_value()],
                     special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case S::fragment:
        if (c != kEof) {
          if (!url_.fragment_) url_.fragment_.emplace();
          // The fragment runs to the end of input, so one run takes it all.
          encode_run(*url_.fragment_, kFragmentStops, EncodeSet::fragment);
        }
        break;
    }
    // The pass that handled kEof, or one that left the pointer at or past the end, is the last.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return nullptr;
}

namespace {

// Letters in both cases, digits, "-", "." and "_"; any other byte ends the host scan in
// parse_plain.
constexpr StopSet plain_host_bytes() {
  StopSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = set[c - 32] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  set['-'] = set['.'] = set['_'] = true;
  return set;
}
constexpr StopSet kPlainHost = plain_host_bytes();

// A label starting "xn--" (any case), at the start or after a dot; i + 3 < size keeps all four
// compared bytes in range.
bool has_ace_label(std::string_view host) {
  for (std::size_t i = 0; i + 3 < host.size(); ++i) {
    if ((i == 0 || host[i - 1] == '.') && lower(host[i]) == 'x' && lower(host[i + 1]) == 'n' && host[i + 2] == '-' &&
        host[i + 3] == '-')
      return true;
  }
  return false;
}

// What one byte means to the short way, per component: taken as it is,
// percent-encoded, the end of a segment or of the component, or a reason to
// leave the text to the state machine (backslashes, tabs and newlines).
enum ByteRole : std::uint8_t { keep, encode, slash, end, leave };
using RoleTable = std::array<ByteRole, 256>;

// Encode-set membership comes first, so every byte of 0x80 or above is encoded; end bytes, slashes
// and finally tab and newline override it.
RoleTable role_table(EncodeSet set, std::string_view ends, bool slashes) {
  RoleTable table{};
  for (int c = 0; c < 256; ++c) table[c] = in_encode_set(static_cast<unsigned char>(c), set) ? encode : keep;
  for (char c : ends) table[static_cast<unsigned char>(c)] = end;
  if (slashes) {
    table['/'] = slash;
    table['\\'] = leave;
  }
  table['\t'] = table['\n'] = table['\r'] = leave;
  return table;
}
const RoleTable kPathRoles = role_table(EncodeSet::path, "?#", true);
// parse_plain only accepts special schemes, so the query always uses the special-query set.
const RoleTable kQueryRoles = role_table(EncodeSet::special_query, "#", false);
const RoleTable kFragmentRoles = role_table(EncodeSet::fragment, "", false);

// Appends in[i..] up to the component's end to out, percent-encoded; false
// when the text must go the long way. `i` is left on the end byte.
bool take_component(std::string_view in, std::size_t& i, const RoleTable& roles, std::string& out) {
  constexpr char hex[] = "0123456789ABCDEF";
  const std::size_t n = in.size();
  // Room for the rest of the input spares regrowing; escapes may still grow it.
  out.reserve(out.size() + (n - i));
  // Start of the pending bytes that are copied unchanged at the next escape or at the end.
  std::size_t run = i;
  for (; i < n; ++i) {
    while (i < n && roles[static_cast<unsigned char>(in[i])] == keep) ++i;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(in[i]);
    switch (roles[c]) {
      case keep:
        continue;
      case encode: {
        out.append(in.data() + run, i - run);
        const char escaped[3] = {'%', hex[c >> 4], hex[c & 15]};
        out.append(escaped, 3);
        run = i + 1;
        continue;
      }
      case slash:
        // A segment that may be "." or ".." in any spelling is left to the long way.
        if (i + 1 < n && (in[i + 1] == '.' || in[i + 1] == '%')) return false;
        continue;
      case end:
        out.append(in.data() + run, i - run);
        return true;
      case leave:
        return false;
    }
  }
  out.append(in.data() + run, i - run);
  return true;
}

}  // namespace

bool BasicParser::parse_plain(std::string_view in, Url& url) {
  const std::size_t n = in.size();
  // Trailing controls or spaces need trimming; leading ones already fail the scheme scan below.
  if (n == 0 || is_c0_or_space(static_cast<unsigned char>(in.back()))) return false;
  std::size_t i = 0;
  while (i < n && in[i] >= 'a' && in[i] <= 'z') ++i;
  // The i + 3 > n test comes before any indexing, so "http:" (n = 5, i = 4) returns false without
  // reading past the end.
  if (i + 3 > n || in[i] != ':' || in[i + 1] != '/' || in[i + 2] != '/') return false;
  const std::string_view scheme = in.substr(0, i);
  // The file scheme has host rules of its own; it always takes the long way.
  std::uint16_t default_port_number;
  if (scheme == "https" || scheme == "wss") default_port_number = 443;
  else if (scheme == "http" || scheme == "ws") default_port_number = 80;
  else if (scheme == "ftp") default_port_number = 21;
  else return false;
  i += 3;

  const std::size_t host_start = i;
  while (i < n && kPlainHost[static_cast<unsigned char>(in[i])]) ++i;
  const std::string_view host = in.substr(host_start, i - host_start);
  // Hosts that need UTS 46 validation or read as IPv4 numbers take the long way.
  if (host.empty() || has_ace_label(host) || ends_in_a_number(host)) return false;
  std::optional<std::uint16_t> port;
  if (i < n && in[i] == ':') {
    const std::size_t digits = ++i;
    std::uint32_t value = 0;
    for (; i < n && is_digit(in[i]); ++i) {
      value = value * 10 + static_cast<std::uint32_t>(in[i] - '0');
      if (value > 65535) return false;
    }
    if (i == digits) return false;
    // A default port is not stored, matching the state machine's port state.
    if (value != default_port_number) port = static_cast<std::uint16_t>(value);
  }
  // Credentials, IPv6, percent-escapes and backslashes end the host here.
  if (i < n && in[i] != '/' && in[i] != '?' && in[i] != '#') return false;

  url.scheme_.assign(scheme);
  std::string& host_out = url.host_.emplace(host);
  // Upper-case hosts are accepted by the scan and lowered here.
  for (char& c : host_out) c = lower(static_cast<unsigned char>(c));
  url.port_ = port;
  // Components are written as they are read; a reason to leave part-way
  // empties the record again for the state machine.
  bool taken = true;
  // An absent path becomes "/", as for every special URL.
  if (i == n || in[i] != '/') {
    url.path_.assign(1, '/');
  } else {
    taken = take_component(in, i, kPathRoles, url.path_);
  }
  if (taken && i < n && in[i] == '?') {
    ++i;
    taken = take_component(in, i, kQueryRoles, url.query_.emplace());
  }
  // Only "#" can be left here: the path ends at "?" or "#", and "?" was consumed above.
  if (taken && i < n) {  // in[i] == '#'
    ++i;
    taken = take_component(in, i, kFragmentRoles, url.fragment_.emplace());
  }
  // Resetting the whole record lets the state machine start from an empty Url.
  if (!taken) url = Url();
  return taken;
}

Url Url::with_empty_opaque_path() {
  Url url;
  url.opaque_path_ = true;
  return url;
}

// A plain input never needs the base, so the base is only consulted on the long way.
Result<Url> parse_url(std::string_view input, const Url* base) {
  Url url;
  // An absolute URL with "//" after a web scheme parses the same whatever the base.
  if (BasicParser::parse_plain(input, url)) return url;
  BasicParser parser(input, base, url, std::nullopt);
  if (const char* e = parser.run()) return fail(e);
  return url;
}

bool can_parse(std::string_view input, const Url* base) { return parse_url(input, base).has_value(); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

// True when no credentials or port may be set: no host, an empty host, or the file scheme.
bool Url::cannot_have_credentials_or_port() const { return !host_ || host_->empty() || scheme_ == "file"; }

// Runs with no base; the URL is changed in place and may keep fields set before a failure.
bool Url::parse_with_override(std::string_view input, ParserState state_override) {
  BasicParser parser(input, nullptr, *this, state_override);
  return parser.run() == nullptr;
}

std::string Url::href() const {
  std::string out;
  // The extra 16 bytes cover "://", ":", "@", "?", "#" and the port's digits.
  out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      // A password is written only when not empty, so "u:@host" serialises as "u@host".
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without the "/." a path starting with an empty segment would read back
    // as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return {};
  // The port is present only when it differs from the scheme's default.
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string{}); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::pathname() const { return path_; }

// An empty query and an absent one both give "".
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string{}; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string{}; }

std::string Url::origin() const {
  // A blob URL's origin is that of the URL in its path, but only for http and https; every other
  // case gives "null".
  if (scheme_ == "blob") {
    auto inner = parse_url(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // File URLs fall through to "null" even though their scheme is special.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or(std::string{});
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

namespace {

// The setters run the parser on the URL itself, as the standard does: a
// refusal part-way keeps what was already set (a host before a bad port).
bool apply(Url& url, std::string_view input, ParserState state) { return url.parse_with_override(input, state); }

}  // namespace

bool Url::set_href(std::string_view input) {
  // On failure the URL is left as it was.
  auto parsed = parse_url(input);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

bool Url::set_protocol(std::string_view input) {
  // The colon lets the scheme state reach its ":" branch; "https" becomes "https:", while "ht tp"
  // fails on the space.
  std::string value(input);
  value += ':';
  return apply(*this, value, ParserState::scheme_start);
}

bool Url::set_username(std::string_view input) {
  // Ignored without error when the URL cannot carry credentials.
  if (cannot_have_credentials_or_port()) return true;
  username_ = percent_encode(input, EncodeSet::userinfo);
  return true;
}

bool Url::set_password(std::string_view input) {
  if (cannot_have_credentials_or_port()) return true;
  password_ = percent_encode(input, EncodeSet::userinfo);
  return true;
}

bool Url::set_host(std::string_view input) {
  if (opaque_path_) return true;
  return apply(*this, input, ParserState::host);
}

bool Url::set_hostname(std::string_view input) {
  if (opaque_path_) return true;
  return apply(*this, input, ParserState::hostname);
}

bool Url::set_port(std::string_view input) {
  if (cannot_have_credentials_or_port()) return true;
  // An empty input removes the port, which the port state would refuse.
  if (input.empty()) {
    port_.reset();
    return true;
  }
  return apply(*this, input, ParserState::port);
}

bool Url::set_pathname(std::string_view input) {
  if (opaque_path_) return true;
  // Cleared first because the path state appends segments to what is already there.
  path_.clear();
  return apply(*this, input, ParserState::path_start);
}

namespace {
void strip_trailing_spaces_from_opaque_path(std::string& path, bool opaque, bool has_query, bool has_fragment) {
  // With nothing left after an opaque path, its trailing spaces are removed, the counterpart of
  // the "%20" written before a query or fragment.
  if (!opaque || has_query || has_fragment) return;
  while (!path.empty() && path.back() == ' ') path.pop_back();
}
}  // namespace

bool Url::set_search(std::string_view input) {
  if (input.empty()) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path(path_, opaque_path_, false, fragment_.has_value());
    return true;
  }
  // One leading "?" is dropped, then the query state appends the rest into a fresh empty query.
  if (input.front() == '?') input.remove_prefix(1);
  query_.emplace();
  return apply(*this, input, ParserState::query);
}

bool Url::set_hash(std::string_view input) {
  if (input.empty()) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path(path_, opaque_path_, query_.has_value(), false);
    return true;
  }
  // One leading "#" is dropped, then the fragment state appends the rest into a fresh empty
  // fragment.
  if (input.front() == '#') input.remove_prefix(1);
  fragment_.emplace();
  return apply(*this, input, ParserState::fragment);
}

}  // namespace sorvik::url
