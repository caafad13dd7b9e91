// URL Pattern: processing of pattern dictionaries, compilation of each
// component to an ICU regular expression, and matching.
#include "sorvik/url/pattern.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include "sorvik/url/pattern_canonical.hpp"
#include "sorvik/url/pattern_parser.hpp"

namespace sorvik::url {

namespace {

using pattern::ComponentOptions;
using pattern::EncodingCallback;
using pattern::Part;
using pattern::PartModifier;
using pattern::PartType;

// ICU's match limit, in its steps of about a millisecond: an ordinary URL needs far less than one.
constexpr int32_t match_time_limit = 50;

// Used on the pattern side by matches_special_scheme, which runs the compiled protocol against
// each name, and on the text side by is_special_scheme_text, which compares exactly.
constexpr std::array<std::string_view, 6> special_schemes = {"ftp", "file", "http", "https", "ws", "wss"};

// How a component is matched. Most components of real patterns are "*",
// plain text, or text around one "*" ("*.example.com"); those skip the
// regular expression altogether.
enum class Shape : std::uint8_t { literal, expression };

// What ".*" does not match. Canonical URL components never hold these, but a
// text that does goes to the regular expression so the answer stays the same.
bool has_line_terminator(std::string_view text) {
  // Looks for "\n", "\r" and the UTF-8 forms of U+2028 and U+2029, the line and paragraph
  // separators.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      return true;
  }
  return false;
}

}  // namespace

namespace pattern {

class Component {
 public:
  // The normalised pattern text that UrlPattern's component getters return.
  std::string pattern_string;
  // Filled by generate_regular_expression. match reports at most this many groups, and exec_all
  // pairs them with these names by position.
  std::vector<std::string> group_names;
  // Per group: a bare optional group ("(x)?") that matched nothing. A page's
  // engine rejects an empty pass through an optional group and leaves the
  // group undefined; ICU takes the pass and reports "".
  std::vector<bool> empty_means_unmatched;
  // Set when any part is a custom regexp.
  bool has_regexp_groups = false;
  // Starts as expression; compile_component switches a qualifying component to literal.
  Shape shape = Shape::expression;
  // The literal shape: head, then (with wildcard) any run, then tail. With
  // one wildcard at most, the split and so the group are unambiguous.
  std::string head;
  std::string tail;
  // True when the literal shape holds its one "*", whose text lies between head and tail.
  bool wildcard = false;
  // The regular expression, its text and flags. The expression shape's is
  // compiled with the component; the literal shape's only when an input
  // needs it (one holding a line terminator): escaped text around at most one
  // "(.*)" always compiles, and ICU's first compilation builds its Unicode
  // sets, a cost a client whose patterns are all plain never has to pay.
  std::string source;
  // UREGEX_CASE_INSENSITIVE under ignoreCase, otherwise 0.
  uint32_t flags = 0;
  // Mutable because match, though const, may compile the literal shape's expression the first time
  // it is needed.
  mutable std::unique_ptr<icu::RegexPattern> expression;

  // Compiles the expression now; false when it does not compile.
  bool compile_expression(UErrorCode& status) const {
    UParseError where{};
    // The previous expression is replaced even when compilation fails, which leaves it null.
    expression.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), flags, where, status));
    return U_SUCCESS(status) && expression;
  }

  // Matches input; with groups, also records each group's value (nullopt when
  // the group took no part).
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
    // The fast path is skipped only for a wildcard input that holds a line terminator; without a
    // wildcard, plain equality already gives the expression's answer.
    if (shape == Shape::literal && !(wildcard && has_line_terminator(input))) {
      if (!wildcard) {
        // A plain component has no groups, so earlier values are cleared.
        if (groups != nullptr) groups->clear();
        return input == head;
      }
      if (input.size() < head.size() + tail.size() || !input.starts_with(head) || !input.ends_with(tail)) {
        return false;
      }
      if (groups != nullptr) {
        groups->assign(1, std::string(input.substr(head.size(), input.size() - head.size() - tail.size())));
      }
      return true;
    }
    // One matcher is kept for reuse; a second thread at the same moment makes
    // its own rather than wait.
    std::call_once(compiled_once_, [this] {
      if (expression) return;
      UErrorCode compile_status = U_ZERO_ERROR;
      compile_expression(compile_status);
    });
    if (!expression) return false;
    // try_to_lock never blocks: the thread that gets the lock reuses the cached matcher, and a
    // contending thread builds a private one for this call only.
    std::unique_lock lock(matcher_lock_, std::try_to_lock);
    std::unique_ptr<icu::RegexMatcher> own;
    icu::RegexMatcher* matcher = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    if (lock.owns_lock()) {
      if (!cached_matcher_) cached_matcher_.reset(expression->matcher(status));
      matcher = cached_matcher_.get();
    } else {
      own.reset(expression->matcher(status));
      matcher = own.get();
    }
    if (U_FAILURE(status) || matcher == nullptr) return false;
    // Some patterns backtrack exponentially ("**x"); running out of time counts as no match, so that no
    // pattern holds the thread that tests it.
    matcher->setTimeLimit(match_time_limit, status);
    UText text = UTEXT_INITIALIZER;
    // The UText reads input in place, and its native indexes are byte offsets, so the group bounds
    // below slice input directly.
    utext_openUTF8(&text, input.data(), static_cast<int64_t>(input.size()), &status);
    matcher->reset(&text);
    const bool matched = U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
    if (matched && groups != nullptr) {
      groups->clear();
      const int count = matcher->groupCount();
      // Groups beyond group_names are not reported, so the result stays aligned with the names.
      for (int index = 1; index <= count && static_cast<std::size_t>(index) <= group_names.size(); ++index) {
        const int64_t start = matcher->start64(index, status);
        const int64_t end = matcher->end64(index, status);
        // An empty match of a bare optional group is reported as taking no part, as the page's
        // engine reports it.
        const bool skipped = start == end && static_cast<std::size_t>(index) <= empty_means_unmatched.size() &&
                             empty_means_unmatched[static_cast<std::size_t>(index) - 1];
        // ICU gives -1 for a group that took no part. That case and any per-group error become
        // nullopt, and the status is reset so later groups are still read.
        if (U_FAILURE(status) || start < 0 || end < start || skipped) {
          groups->emplace_back(std::nullopt);
          status = U_ZERO_ERROR;
        } else {
          groups->emplace_back(std::string(input.substr(static_cast<std::size_t>(start),
                                                        static_cast<std::size_t>(end - start))));
        }
      }
    }
    // The matcher keeps a shallow clone of the text; the next reset replaces
    // it without reading it.
    utext_close(&text);
    return matched;
  }

 private:
  // Guards the lazy compilation in match.
  mutable std::once_flag compiled_once_;
  mutable std::mutex matcher_lock_;
  // Built on first use under matcher_lock_ and reused by whichever call holds the lock.
  mutable std::unique_ptr<icu::RegexMatcher> cached_matcher_;
};

}  // namespace pattern

using pattern::Component;

struct UrlPattern::Compiled {
  // Indexed by Index.
  std::array<Component, 8> components;  // in component order
  // True when any component has a custom regexp group.
  bool has_regexp_groups = false;
};

namespace {

// Component order, shared by the components array, the field arrays in compile and the values of
// Inputs.
enum Index : std::size_t { protocol_index, username_index, password_index, hostname_index, port_index,
                           pathname_index, search_index, hash_index };

Result<void> compile_component(Component* component, std::string_view input, EncodingCallback encode,
                               const ComponentOptions& options) {
  // The parts feed both the regular expression, whose generation also fills group_names, and the
  // normalised pattern_string.
  auto parts = pattern::parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  auto expression = pattern::generate_regular_expression(*parts, options, component->group_names);
  if (!expression) return std::unexpected(expression.error());
  component->pattern_string = pattern::generate_pattern_string(*parts, options);
  for (const Part& part : *parts) {
    if (part.type == PartType::regexp) component->has_regexp_groups = true;
    // One entry per part that is not fixed text, in part order; match reads it as group index - 1.
    // Only an optional part with no prefix and no suffix is marked.
    if (part.type != PartType::fixed_text) {
      component->empty_means_unmatched.push_back(part.modifier == PartModifier::optional && part.prefix.empty() &&
                                                 part.suffix.empty());
    }
  }

  // Plain text around at most one "*" (whose own prefix and suffix are plain
  // text too: "/*" is "/" then any run); bare "*" alone under ignoreCase.
  std::size_t wildcards = 0;
  bool literal = true;
  bool has_text = false;
  for (const Part& part : *parts) {
    // A modifier, a named segment or a custom regexp rules out the literal shape; only full
    // wildcards are counted.
    if (part.modifier != PartModifier::none) literal = false;
    else if (part.type == PartType::full_wildcard) ++wildcards;
    else if (part.type != PartType::fixed_text) literal = false;
    // has_text notes any fixed text, prefix or suffix. Literal comparison is case-sensitive, so
    // under ignoreCase only a bare "*" stays literal.
    has_text = has_text || part.type == PartType::fixed_text || !part.prefix.empty() || !part.suffix.empty();
  }
  if (literal && wildcards <= 1 && !(options.ignore_case && has_text)) {
    component->shape = Shape::literal;
    component->wildcard = wildcards == 1;
    bool after = false;
    for (const Part& part : *parts) {
      if (part.type == PartType::full_wildcard) {
        component->head += part.prefix;
        component->tail += part.suffix;
        after = true;
      } else {
        (after ? component->tail : component->head) += part.value;
      }
    }
  }

  // The source is kept for the literal shape too, for inputs that need the expression.
  component->source = std::move(*expression);
  component->flags = options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0;
  if (component->shape == Shape::literal) return {};
  // Compiled here, so that a pattern that would not compile for a page is
  // refused when it is made.
  UErrorCode status = U_ZERO_ERROR;
  // A failure names the component's input text and ICU's error name.
  if (!component->compile_expression(status)) {
    return fail("Invalid URL pattern: \"" + std::string(input) + "\" does not compile to a regular expression (" +
                u_errorName(status) + ")");
  }
  return {};
}

// True when the protocol pattern matches any special scheme, as "*" or "http{s}?" do; compile uses
// this to choose the pathname rules.
bool matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : special_schemes) {
    if (protocol.match(scheme, nullptr)) return true;
  }
  return false;
}

bool is_special_scheme_text(std::string_view scheme) {
  return std::find(special_schemes.begin(), special_schemes.end(), scheme) != special_schemes.end();
}

// A hostname that starts with "[", or with an escaped or grouped "[" ("\[", "{["), gets the IPv6
// canonicaliser.
bool is_ipv6_pattern(std::string_view hostname) {
  if (hostname.size() < 2) return false;
  return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

enum class InitType { pattern, url };

// For a pattern, "\/" and "{/" also start an absolute path; for a URL input only a leading "/"
// does.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// For a pattern, base URL values become pattern text with syntax characters escaped, so they match
// only themselves; for a match input they are used as they are.
std::string base_string(std::string_view value, InitType type) {
  return type == InitType::pattern ? pattern::escape_pattern_string(value) : std::string(value);
}

// Returns a failed canonicalisation from the enclosing function; otherwise moves the value into
// target.
#define SORVIK_TRY_ASSIGN(target, expression)          \
  do {                                                 \
    auto sorvik_value_ = (expression);                 \
    if (!sorvik_value_) return std::unexpected(sorvik_value_.error()); \
    (target) = std::move(*sorvik_value_);              \
  } while (false)

// Processing of a dictionary: for a pattern, fills in what the base URL gives
// (escaped) and leaves the rest to the caller; for a match input, fills and
// canonicalises every component (starting from "" each).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  // A match input starts every component at "", so absent ones match as empty. A pattern leaves
  // them unset, and compile turns them into "*".
  if (type == InitType::url) {
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = std::string();
  }
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return fail("Invalid base URL \"" + *init.base_url + "\": " + parsed.error().text());
    base = std::move(*parsed);
    // A component is inherited from the base only when no component before it in URL order is
    // given. A given pathname keeps the base's protocol, hostname and port but not its search or
    // hash. A pattern never inherits username or password.
    const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value(),
               u = init.username.has_value(), w = init.password.has_value(), a = init.pathname.has_value(),
               s = init.search.has_value();
    if (!p) result.protocol = base_string(base->scheme(), type);
    if (type != InitType::pattern && !p && !h && !o && !u) result.username = base_string(base->username(), type);
    if (type != InitType::pattern && !p && !h && !o && !u && !w)
      result.password = base_string(base->password(), type);
    if (!p && !h) result.hostname = base_string(base->hostname(), type);
    if (!p && !h && !o) result.port = base->port();
    if (!p && !h && !o && !a) result.pathname = base_string(base->pathname(), type);
    if (!p && !h && !o && !a && !s) result.search = base_string(base->query().value_or(""), type);
    if (!p && !h && !o && !a && !s && !init.hash) result.hash = base_string(base->fragment().value_or(""), type);
  }
  const bool canonical = type == InitType::url;
  if (init.protocol) {
    std::string_view value = *init.protocol;
    // A trailing ":" is dropped, so "https:" and "https" are the same.
    if (value.ends_with(':')) value.remove_suffix(1);
    if (canonical) SORVIK_TRY_ASSIGN(result.protocol, pattern::canonicalize_protocol(value));
    else result.protocol = std::string(value);
  }
  if (init.username) {
    if (canonical) SORVIK_TRY_ASSIGN(result.username, pattern::canonicalize_username(*init.username));
    else result.username = init.username;
  }
  if (init.password) {
    if (canonical) SORVIK_TRY_ASSIGN(result.password, pattern::canonicalize_password(*init.password));
    else result.password = init.password;
  }
  if (init.hostname) {
    if (canonical) SORVIK_TRY_ASSIGN(result.hostname, pattern::canonicalize_hostname(*init.hostname));
    else result.hostname = init.hostname;
  }
  if (init.port) {
    if (canonical) {
      // *result.protocol is always set here, because canonicalisation runs only for a match input,
      // which starts the protocol at "".
      SORVIK_TRY_ASSIGN(result.port, pattern::canonicalize_port(*init.port, std::string_view(*result.protocol)));
    } else {
      result.port = init.port;
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base path up to its last "/": base "/a/b" and
    // "c" give "/a/c". An opaque base path is not used.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = base_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (canonical) {
      const std::string protocol = result.protocol.value_or("");
      // An empty or special protocol canonicalises the pathname as a hierarchical path; any other
      // protocol as an opaque one.
      if (protocol.empty() || is_special_scheme_text(protocol)) {
        SORVIK_TRY_ASSIGN(result.pathname, pattern::canonicalize_pathname(pathname));
      } else {
        SORVIK_TRY_ASSIGN(result.pathname, pattern::canonicalize_opaque_pathname(pathname));
      }
    } else {
      result.pathname = std::move(pathname);
    }
  }
  if (init.search) {
    std::string_view value = *init.search;
    // One leading "?" is stripped here, as is one leading "#" below.
    if (value.starts_with('?')) value.remove_prefix(1);
    if (canonical) SORVIK_TRY_ASSIGN(result.search, pattern::canonicalize_search(value));
    else result.search = std::string(value);
  }
  if (init.hash) {
    std::string_view value = *init.hash;
    if (value.starts_with('#')) value.remove_prefix(1);
    if (canonical) SORVIK_TRY_ASSIGN(result.hash, pattern::canonicalize_hash(value));
    else result.hash = std::string(value);
  }
  return result;
}

#undef SORVIK_TRY_ASSIGN

Result<std::shared_ptr<UrlPattern::Compiled>> compile(UrlPatternInit init, UrlPatternOptions options) {
  auto processed = process_init(init, InitType::pattern);
  if (!processed) return std::unexpected(processed.error());
  std::array<std::optional<std::string>*, 8> fields = {
      &processed->protocol, &processed->username, &processed->password, &processed->hostname,
      &processed->port,     &processed->pathname, &processed->search,   &processed->hash};
  for (auto* field : fields) {
    // A component left unset matches anything.
    if (!field->has_value()) *field = std::string("*");
  }
  // A special scheme's default port is dropped: "https" with port "443" gets "", the port text of
  // URLs that hold no port number.
  if (is_special_scheme_text(*processed->protocol)) {
    const auto port = default_port(*processed->protocol);
    if (port && *processed->port == std::to_string(*port)) processed->port = std::string();
  }

  auto compiled = std::make_shared<UrlPattern::Compiled>();
  // Only pathname, search and hash take ignoreCase. Protocol, username, password and port use the
  // plain defaults, and hostname uses hostname_options as they stand.
  ComponentOptions plain = pattern::default_options;
  ComponentOptions ignoring = plain;
  ignoring.ignore_case = options.ignore_case;
  ComponentOptions path = pattern::pathname_options;
  path.ignore_case = options.ignore_case;

  struct Step {
    Index index;
    EncodingCallback encode;
    ComponentOptions options;
  };
  // The protocol comes first: whether it can be special decides how the
  // pathname canonicalises.
  const std::array<Step, 5> first = {{
      {protocol_index, pattern::canonicalize_protocol, plain},
      {username_index, pattern::canonicalize_username, plain},
      {password_index, pattern::canonicalize_password, plain},
      {hostname_index,
       is_ipv6_pattern(*processed->hostname) ? pattern::canonicalize_ipv6_hostname : pattern::canonicalize_hostname,
       pattern::hostname_options},
      {port_index, pattern::canonicalize_port_only, plain},
  }};
  for (const Step& step : first) {
    auto done = compile_component(&compiled->components[step.index], **fields[step.index], step.encode,
                                  step.options);
    if (!done) return std::unexpected(done.error());
  }
  // Read from the compiled protocol, so a pattern such as "*" that can match a special scheme gets
  // the hierarchical pathname rules.
  const bool special = matches_special_scheme(compiled->components[protocol_index]);
  const std::array<Step, 3> rest = {{
      special ? Step{pathname_index, pattern::canonicalize_pathname, path}
              : Step{pathname_index, pattern::canonicalize_opaque_pathname, ignoring},
      {search_index, pattern::canonicalize_search, ignoring},
      {hash_index, pattern::canonicalize_hash, ignoring},
  }};
  for (const Step& step : rest) {
    auto done = compile_component(&compiled->components[step.index], **fields[step.index], step.encode,
                                  step.options);
    if (!done) return std::unexpected(done.error());
  }
  for (const Component& component : compiled->components) {
    compiled->has_regexp_groups = compiled->has_regexp_groups || component.has_regexp_groups;
  }
  return compiled;
}

// The eight components of a match input, as views into the URL (and into
// this record for what the URL does not hold as text).
struct Inputs {
  // Indexed by Index; a component the URL lacks stays an empty view.
  std::array<std::string_view, 8> values{};
  std::string username;
  std::string password;
  char port_buffer[8] = {};

  explicit Inputs(const Url& url);
  // Copying is refused because values points into this record's own username, password and
  // port_buffer.
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;
};

Inputs::Inputs(const Url& url) : username(url.username()), password(url.password()) {
  Inputs& in = *this;
  in.values[protocol_index] = url.scheme();
  in.values[username_index] = in.username;
  in.values[password_index] = in.password;
  // A URL without a host matches as the empty hostname.
  in.values[hostname_index] = url.host_record() ? std::string_view(*url.host_record()) : std::string_view();
  if (auto port = url.port_number()) {
    // The port number is written in decimal into port_buffer; a URL without one leaves the view
    // empty.
    auto written = std::to_chars(in.port_buffer, in.port_buffer + sizeof in.port_buffer, *port);
    in.values[port_index] = std::string_view(in.port_buffer, static_cast<std::size_t>(written.ptr - in.port_buffer));
  }
  in.values[pathname_index] = url.path();
  in.values[search_index] = url.query() ? std::string_view(*url.query()) : std::string_view();
  in.values[hash_index] = url.fragment() ? std::string_view(*url.fragment()) : std::string_view();
}

// Stops at the first component that fails and collects no groups.
bool match_all(const UrlPattern::Compiled& compiled, const std::array<std::string_view, 8>& values) {
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (!compiled.components[index].match(values[index], nullptr)) return false;
  }
  return true;
}

std::optional<UrlPatternResult> exec_all(const UrlPattern::Compiled& compiled,
                                         const std::array<std::string_view, 8>& values,
                                         std::vector<UrlPatternInput> inputs) {
  UrlPatternResult result;
  std::array<UrlPatternComponentResult*, 8> slots = {&result.protocol, &result.username, &result.password,
                                                     &result.hostname, &result.port,     &result.pathname,
                                                     &result.search,   &result.hash};
  // Reused for each component; match replaces its contents before they are read.
  std::vector<std::optional<std::string>> groups;
  for (std::size_t index = 0; index < values.size(); ++index) {
    const Component& component = compiled.components[index];
    if (!component.match(values[index], &groups)) return std::nullopt;
    slots[index]->input = std::string(values[index]);
    // Names and values are paired by position, up to the shorter of the two lists.
    for (std::size_t group = 0; group < groups.size() && group < component.group_names.size(); ++group) {
      slots[index]->groups.emplace_back(component.group_names[group], std::move(groups[group]));
    }
  }
  // inputs echoes what the caller passed: the input, then the base URL text when one was given.
  result.inputs = std::move(inputs);
  return result;
}

// A match input as the standard's match algorithm reads it: nullopt when it
// cannot match (unparsable URL, uncanonicalisable dictionary), an error only
// for a dictionary given with a separate base.
struct Prepared {
  // prepare sets exactly one of url and init.
  std::optional<Url> url;
  std::optional<UrlPatternInit> init;  // processed, every member set
  std::vector<UrlPatternInput> inputs;
};

Result<std::optional<Prepared>> prepare(const UrlPatternInput& input, std::optional<std::string_view> base_url) {
  Prepared prepared;
  prepared.inputs.push_back(input);
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // A dictionary given with a base is the only error. A dictionary that fails canonicalisation
    // just cannot match.
    if (base_url) return fail("A base URL cannot be given with a URL pattern dictionary");
    auto processed = process_init(*init, InitType::url);
    if (!processed) return std::optional<Prepared>();
    prepared.init = std::move(*processed);
    return std::optional<Prepared>(std::move(prepared));
  }
  std::optional<Url> base;
  if (base_url) {
    auto parsed = parse_url(*base_url);
    // An unparsable base makes the input unmatchable, not an error.
    if (!parsed) return std::optional<Prepared>();
    base = std::move(*parsed);
    prepared.inputs.emplace_back(std::string(*base_url));
  }
  auto url = parse_url(std::get<std::string>(input), base ? &*base : nullptr);
  if (!url) return std::optional<Prepared>();
  prepared.url = std::move(*url);
  return std::optional<Prepared>(std::move(prepared));
}

std::array<std::string_view, 8> values_of(const UrlPatternInit& init) {
  // Every member is set, because process_init starts each component of a match input at "".
  return {*init.protocol, *init.username, *init.password, *init.hostname,
          *init.port,     *init.pathname, *init.search,   *init.hash};
}

}  // namespace

namespace pattern {

// Compiles the protocol pattern alone, with default options, and reports whether it can match a
// special scheme; compile errors are passed on.
Result<bool> protocol_matches_special_scheme(std::string_view protocol_pattern) {
  Component component;
  auto done = compile_component(&component, protocol_pattern, canonicalize_protocol, default_options);
  if (!done) return std::unexpected(done.error());
  return matches_special_scheme(component);
}

}  // namespace pattern

Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  UrlPatternInit init;
  // A constructor string is parsed into a dictionary. If it has no protocol it needs a base, and
  // process_init then inherits from that base.
  if (const auto* text = std::get_if<std::string>(&input)) {
    auto parsed = parse_constructor_string(*text);
    if (!parsed) return std::unexpected(parsed.error());
    init = std::move(*parsed);
    if (!base_url && !init.protocol) {
      return fail("Invalid URL pattern: \"" + *text + "\" is relative and no base URL was given");
    }
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    // A dictionary carries its base in base_url, so a separate one is refused.
    if (base_url) return fail("A base URL cannot be given with a URL pattern dictionary");
    init = std::get<UrlPatternInit>(input);
  }
  auto compiled = compile(std::move(init), options);
  if (!compiled) return std::unexpected(compiled.error());
  return UrlPattern(std::move(*compiled));
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input, UrlPatternOptions options) {
  return create(input, std::nullopt, options);
}

// Only prepare's refusal of a dictionary with a base is an error; inputs that cannot be parsed or
// canonicalised simply do not match.
Result<bool> UrlPattern::test(const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  auto prepared = prepare(input, base_url);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return false;
  if ((*prepared)->url) return test(*(*prepared)->url);
  return match_all(*compiled_, values_of(*(*prepared)->init));
}

// Matches an already parsed URL directly, without parsing it again.
bool UrlPattern::test(const Url& url) const {
  const Inputs in(url);
  return match_all(*compiled_, in.values);
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input,
                                                         std::optional<std::string_view> base_url) const {
  auto prepared = prepare(input, base_url);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return std::optional<UrlPatternResult>();
  Prepared& ready = **prepared;
  if (ready.url) {
    const Inputs in(*ready.url);
    return exec_all(*compiled_, in.values, std::move(ready.inputs));
  }
  return exec_all(*compiled_, values_of(*ready.init), std::move(ready.inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  const Inputs in(url);
  // The reported input is the URL's href.
  return exec_all(*compiled_, in.values, {UrlPatternInput(url.href())});
}

const std::string& UrlPattern::protocol() const { return compiled_->components[protocol_index].pattern_string; }
const std::string& UrlPattern::username() const { return compiled_->components[username_index].pattern_string; }
const std::string& UrlPattern::password() const { return compiled_->components[password_index].pattern_string; }
const std::string& UrlPattern::hostname() const { return compiled_->components[hostname_index].pattern_string; }
const std::string& UrlPattern::port() const { return compiled_->components[port_index].pattern_string; }
const std::string& UrlPattern::pathname() const { return compiled_->components[pathname_index].pattern_string; }
const std::string& UrlPattern::search() const { return compiled_->components[search_index].pattern_string; }
const std::string& UrlPattern::hash() const { return compiled_->components[hash_index].pattern_string; }
bool UrlPattern::has_regexp_groups() const { return compiled_->has_regexp_groups; }

Result<UrlPattern> create_grant_pattern(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) return fail("Invalid URL pattern: \"" + std::string(text) + "\" has no protocol");
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto compiled = compile(std::move(*init), {});
  if (!compiled) return std::unexpected(compiled.error());
  return UrlPattern(std::move(*compiled));
}

}  // namespace sorvik::url
