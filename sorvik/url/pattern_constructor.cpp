// The constructor-string parser of URL Pattern: splits "https://*.host/path?q#h"
// into component patterns on the lenient token list, so that characters such
// as ":" and "/" inside groups and regexps do not split components.
#include "sorvik/url/pattern.hpp"
#include "sorvik/url/pattern_parser.hpp"

namespace sorvik::url {

namespace {

using pattern::Token;
using pattern::TokenType;

// The components in the order a URL writes them; init means no protocol ":" has been seen yet, and
// done ends the scan.
enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// Makes one pass over the lenient tokens; component_start_ marks where the current component
// began, and change_state stores the text from there up to index_ into the result field of the
// state being left.
class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : input_(pattern::decode_utf8(input)) {}

  // increment_ is reset to 1 each round; change_state and rewind set it to 0 so that the index
  // they have just placed is not advanced past.
  Result<UrlPatternInit> run() {
    auto tokens = pattern::tokenize(input_, pattern::TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        // Reaching the end still in init means no protocol ":" was found outside groups, so the
        // whole input is relative: rescan from the start as hash, search or pathname, chosen by
        // the first token; "/a?b" gives pathname "/a" and search "b".
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) change_state(State::hash, 1);
          else if (is_search_prefix()) change_state(State::search, 1);
          else change_state(State::pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set(State::hostname);
          index_ += increment_;
          continue;
        }
        // Stores the component being read when the end token is reached.
        change_state(State::done, 0);
        break;
      }
      // Group opens are counted even inside groups, so nested braces keep the depth right.
      if (is_group_open()) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      // Inside a group only the closing "}" goes on to the switch; it is not a character token, so
      // no state acts on it.
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // The first ":" outside groups marks a protocol; rewinding to the start rescans that
          // text as the protocol without storing anything for init.
          if (is_protocol_suffix()) rewind_and_set(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            auto special = pattern::protocol_matches_special_scheme(component_string());
            if (!special) return std::unexpected(special.error());
            protocol_is_special_ = *special;
            State next = State::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          // An "@" means a username is present; a path, search or hash start before any "@" means
          // there is none, so the same text is rescanned as hostname.
          if (is_identity_terminator()) rewind_and_set(State::username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::hostname);
          break;
        case State::username:
          // In username a ":" starts the password and an "@" ends the identity.
          if (is_password_prefix()) change_state(State::password, 1);
          else if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // Brackets are counted so that the colons in "[::1]" do not start a port.
          if (is_special_char(index_, "[")) ++ipv6_depth_;
          else if (is_special_char(index_, "]")) --ipv6_depth_;
          else if (is_special_char(index_, ":") && ipv6_depth_ == 0) change_state(State::port, 1);
          else if (is_pathname_start()) change_state(State::pathname, 0);
          else if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::port:
          if (is_pathname_start()) change_state(State::pathname, 0);
          else if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::pathname:
          if (is_search_prefix()) change_state(State::search, 1);
          else if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      index_ += increment_;
    }
    // A host without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Returns the result slot a state fills; init, authority and done have none, so leaving them
  // stores nothing.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::protocol: return &result_.protocol;
      case State::username: return &result_.username;
      case State::password: return &result_.password;
      case State::hostname: return &result_.hostname;
      case State::port: return &result_.port;
      case State::pathname: return &result_.pathname;
      case State::search: return &result_.search;
      case State::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  void change_state(State next, std::size_t skip) {
    if (auto* slot = field(state_)) *slot = component_string();
    // Leaving init has read nothing yet, and going to done only ends the scan, so neither adds
    // implied components.
    if (state_ != State::init && next != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority ||
                               state_ == State::username || state_ == State::password;
      const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      if (before_host && (next == State::port || next == State::pathname || next == State::search ||
                          next == State::hash) && !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_path && (next == State::search || next == State::hash) && !result_.pathname) {
        result_.pathname = protocol_is_special_ ? "/" : "";
      }
      if ((before_path || state_ == State::pathname) && next == State::hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Returns to the start of the current component so it can be rescanned under another state;
  // component_start_ is unchanged.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end, such as index_ + 2 for "//", reads the last token (the end token)
  // instead.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // Only literal, escaped and invalid-character tokens count; a name or regexp token with the same
  // text never delimits a component.
  bool is_special_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid_character;
  }
  bool is_protocol_suffix() const { return is_special_char(index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_special_char(index_ + 1, "/") && is_special_char(index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_special_char(index_, "@"); }
  bool is_password_prefix() const { return is_special_char(index_, ":"); }
  bool is_pathname_start() const { return is_special_char(index_, "/"); }
  bool is_hash_prefix() const { return is_special_char(index_, "#"); }
  // "?" is tokenised as a modifier, so it starts the search only where it cannot modify anything:
  // "/:id?" keeps it as a modifier, while "/a?x" splits into pathname "/a" and search "x".
  bool is_search_prefix() const {
    if (is_special_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    // A "?" after a name, regexp, group or wildcard is its modifier.
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
             previous == TokenType::asterisk);
  }
  bool is_group_open() const { return tokens_[index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[index_].type == TokenType::close; }

  // Token indices are code point offsets into input_, so the component is the code points from its
  // first token up to the current token, encoded back to UTF-8.
  std::string component_string() const {
    const std::size_t end = tokens_[index_].index;
    const std::size_t start = safe_token(component_start_).index;
    return pattern::encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::init;
};

}  // namespace

// Parses with a fresh parser each call, since the parser holds state for a single run.
Result<UrlPatternInit> parse_constructor_string(std::string_view input) { return ConstructorParser(input).run(); }

}  // namespace sorvik::url
