/*
 * Reads one command request from either route into a BridgeRequest. For the scheme route,
 * read_bridge_request_head takes the command from the URL path and then checks the content type,
 * invoke key, Origin and the two callback ids in that order, failing with the first problem's
 * text. read_bridge_request_body then stores the body as bytes or parsed JSON. For a posted
 * message, read_posted_message first tries a fast reader that accepts only the exact envelope the
 * page's script writes. On any mismatch it falls back to a general reader driven by a field table.
 */
#include "sorvik/ipc/request.hpp"

#include "sorvik/ipc/request_steps.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "sorvik/core/utf8.hpp"
#include "sorvik/url/percent.hpp"

namespace sorvik::ipc {
namespace {

// ASCII letters only, with no locale involved.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// "type/subtype" with optional parameters; returns the essence in lower case.
std::optional<std::string> media_type_essence(std::string_view value) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  // With no ';', find gives npos and the whole value is kept. Example: " Application/JSON ;
  // charset=utf-8" gives "application/json".
  auto essence = trim(value.substr(0, value.find(';')));
  auto slash = essence.find('/');
  // Rejects "text", "/json" and "text/".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  auto token = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  };
  // Only the outer blanks are trimmed, so "text/ plain" fails here because its subtype holds a
  // space.
  if (!token(essence.substr(0, slash)) || !token(essence.substr(slash + 1))) return std::nullopt;
  std::string out(essence);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The two texts let callers tell an absent header from one that is present but unreadable.
Result<std::string> visible_header(const platform::HeaderList& headers, std::string_view name, std::string_view missing,
                                   std::string_view not_string) {
  const std::string* value = find_header(headers, name);
  if (!value) return fail(std::string(missing));
  if (!is_visible_ascii(*value)) return fail(std::string(not_string));
  return *value;
}

Result<CallbackId> callback_header_value(const platform::HeaderList& headers, std::string_view name, std::string_view which) {
  // Example texts: "Sorvik callback header value must be a string" and "... must be a numeric
  // string".
  std::string prefix = "Sorvik " + std::string(which) + " header value must be a ";
  auto text = visible_header(headers, name, "missing " + std::string(name) + " header", prefix + "string");
  if (!text) return std::unexpected(text.error());
  auto id = parse_callback_id(*text);
  if (!id) return fail(prefix + "numeric string");
  return *id;
}

}  // namespace

const std::string* find_header(const platform::HeaderList& headers, std::string_view name) {
  // The first match wins. The pointer is into `headers` and is valid only while that list is
  // unchanged.
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return &value;
  return nullptr;
}

bool is_visible_ascii(std::string_view value) {
  // Any byte from 0x80 up fails, whether char is signed or not.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  // std::from_chars takes no '+', so a single one is stripped here. "+" alone becomes empty and is
  // refused, and "++1" fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters ("12a") and overflow ("4294967296", which from_chars reports as out of
  // range) both give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<BridgeRequestHead> read_bridge_request_head(const platform::HttpRequest& http) {
  BridgeRequestHead head;
  BridgeRequest& request = head.request;

  // The command is the path after "/", without the query, percent-decoded.
  std::string_view path = http.url;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // A missing '?' or '#' gives npos, the largest value, so std::min picks whichever one is
  // present.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  request.command = utf8_lossy(url::percent_decode(path));

  // Used when the header is absent, and also when its value is not visible ASCII, since such a
  // value is ignored rather than refused.
  std::string content_type = "application/octet-stream";
  if (const std::string* type = find_header(http.headers, "Content-Type"); type && is_visible_ascii(*type)) {
    auto essence = media_type_essence(*type);
    // A malformed type fails here, before the invoke key is looked at.
    if (!essence) return fail("unknown content type");
    content_type = *essence;
  }

  auto key = visible_header(http.headers, invoke_key_header, "missing Sorvik-Invoke-Key header",
                            "Sorvik invoke key header value must be a string");
  if (!key) return std::unexpected(key.error());
  request.invoke_key = std::move(*key);

  auto origin = visible_header(http.headers, "Origin", "missing Origin header", "Origin header value must be a string");
  if (!origin) return std::unexpected(origin.error());
  auto origin_url = url::parse_url(*origin);
  if (!origin_url) return fail("Origin header is not a valid URL");
  request.origin = std::move(*origin_url);

  auto callback = callback_header_value(http.headers, callback_header, "callback");
  if (!callback) return std::unexpected(callback.error());
  request.callback = *callback;
  auto error = callback_header_value(http.headers, error_header, "error");
  if (!error) return std::unexpected(error.error());
  request.error = *error;

  // Only these two types are accepted, and only after every header has passed. For JSON the body
  // is left unset for the second step.
  if (content_type == "application/octet-stream") {
    request.body = Bytes{};
  } else if (content_type == "application/json") {
    head.json_body = true;
  } else {
    return fail("content type " + content_type + " is not implemented");
  }

  // All headers are kept, the Sorvik ones included.
  request.headers = http.headers;
  return head;
}

Result<void> read_bridge_request_body(std::string body, BridgeRequestHead& head) {
  if (!head.json_body) {
    head.request.body = Bytes{std::move(body)};
    return {};
  }
  // An empty JSON body becomes {}. json_body is cleared once a body is stored, so it is true only
  // while a JSON body is still pending.
  if (body.empty()) {
    head.request.body = json::Json::object();
    head.json_body = false;
    return {};
  }
  // On a parse failure nothing is stored and json_body stays true.
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  head.request.body = std::move(*parsed);
  head.json_body = false;
  return {};
}

Result<BridgeRequest> read_bridge_request(const platform::HttpRequest& http) {
  auto head = read_bridge_request_head(http);
  if (!head) return std::unexpected(head.error());
  // The size is checked after the head, so a header problem is reported ahead of an oversized
  // body. The body is then copied into the by-value parameter.
  if (http.body.size() > max_page_input) return fail(body_too_large_text);
  if (auto body = read_bridge_request_body(http.body, *head); !body) return std::unexpected(body.error());
  return std::move(head->request);
}

Result<PostedMessage> read_posted_message(std::string_view text, const url::Url& document_url) {
  if (text.size() > max_page_input) return fail(message_too_large_text);
  // Any mismatch in the fast reader, a bad payload included, falls through to the general reader,
  // which supplies the error text.
  if (auto written = read_script_written_message(text, document_url)) return std::move(*written);
  return read_any_posted_message(text, document_url);
}

std::optional<PostedMessage> read_script_written_message(std::string_view text, const url::Url& document_url) {
  // The envelope the script writes: its members in the script's order,
  // without spaces, the command and the key plain printable ASCII, the
  // options only the script's own flag, and the key last. Only the payload
  // is parsed; the envelope builds no JSON tree.
  auto take = [&](std::string_view literal) {
    // The text is consumed only on a match.
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
  };
  // With no quote or backslash allowed, the value holds no JSON escapes, so its raw text is the
  // decoded string.
  auto plain = [](std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
  };
  auto take_plain = [&]() -> std::optional<std::string_view> {
    // A plain value has no backslash, so the first quote always ends it.
    auto end = text.find('"');
    if (end == std::string_view::npos || !plain(text.substr(0, end))) return std::nullopt;
    auto value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return value;
  };
  // A JSON integer within 32 bits: no sign, no leading zero, no fraction.
  auto take_id = [&]() -> std::optional<std::uint32_t> {
    // At most 11 digits are read, so a number that is too long is caught without overflowing 64
    // bits.
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && digits <= 10 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + static_cast<std::uint64_t>(text[digits++] - '0');
    // Example: "0" passes, "007" fails on its leading zero, and "4294967296" fails as too large.
    // On failure the text is left unconsumed.
    if (digits == 0 || digits > 10 || (digits > 1 && text[0] == '0') || value > 0xFFFFFFFFu) return std::nullopt;
    text.remove_prefix(digits);
    return static_cast<std::uint32_t>(value);
  };

  PostedMessage message;
  BridgeRequest& request = message.request;
  // Members must appear in exactly this order with no spaces. Any other layout gives none.
  if (!take(R"({"cmd":")")) return std::nullopt;
  auto cmd = take_plain();
  if (!cmd || !take(R"(,"callback":)")) return std::nullopt;
  auto callback = take_id();
  if (!callback || !take(R"(,"error":)")) return std::nullopt;
  auto error = take_id();
  if (!error || !take(R"(,"options":{"customProtocolIpcBlocked":)")) return std::nullopt;
  if (take("true}")) message.custom_protocol_ipc_blocked = true;
  else if (!take("false}")) return std::nullopt;
  if (!take(R"(,"payload":)")) return std::nullopt;
  // The key member ends the text; a key has no quote, so the last such member
  // is the key's, and what comes before it must be one JSON value.
  static constexpr std::string_view key_member = R"(,"__SORVIK_INVOKE_KEY__":")";
  if (!text.ends_with("\"}")) return std::nullopt;
  // Example: after "payload":, the text [1,2],"__SORVIK_INVOKE_KEY__":"abc"} yields the key abc
  // and the payload [1,2].
  const auto at = text.rfind(key_member);
  // Stops the key member's own closing quote from being counted again as the final quote of the
  // text.
  if (at == std::string_view::npos || at + key_member.size() + 2 > text.size()) return std::nullopt;
  std::string_view key = text.substr(at + key_member.size());
  key.remove_suffix(2);
  if (!plain(key)) return std::nullopt;
  // Parsed alone, the payload has the depth it has inside the envelope.
  auto payload = json::parse(text.substr(0, at));
  if (!payload) return std::nullopt;
  request.command = std::string(*cmd);
  request.callback = *callback;
  request.error = *error;
  request.body = std::move(*payload);
  request.invoke_key = std::string(key);
  // The origin always comes from the web view's document URL, never from the message.
  request.origin = document_url;
  return message;
}

Result<PostedMessage> read_any_posted_message(std::string_view text, const url::Url& document_url) {
  // The index of each field is the case number in the switch below. Every field except options is
  // required.
  static constexpr json::Field fields[] = {
      json::Field("cmd", true), json::Field("callback", true), json::Field("error", true),
      json::Field("payload", true), json::Field("options"), json::Field("__SORVIK_INVOKE_KEY__", true),
  };
  // Names not listed here are skipped, not refused.
  static constexpr json::StructShape shape{"struct Message", fields, json::UnknownFields::Skip};
  static constexpr json::Field option_fields[] = {json::Field("headers"), json::Field("customProtocolIpcBlocked")};
  static constexpr json::StructShape option_shape{"struct RequestOptions", option_fields, json::UnknownFields::Skip};

  if (text.size() > max_page_input) return fail(message_too_large_text);
  // The message wraps the payload in one object: the payload's own depth is what counts.
  auto parsed = json::parse(text, /*envelope_levels=*/1);
  if (!parsed) return std::unexpected(parsed.error());

  PostedMessage message;
  BridgeRequest& request = message.request;
  request.origin = document_url;
  // read_struct refuses a repeated field and a missing required one before the message is
  // returned.
  auto read = json::read_struct(*parsed, shape, [&](std::size_t field, const json::Json& value) -> Result<void> {
    switch (field) {
      case 0: {
        auto cmd = json::read_string(value);
        if (!cmd) return std::unexpected(cmd.error());
        request.command = std::move(*cmd);
        return {};
      }
      case 1:
      case 2: {
        auto id = json::read_integer<std::uint32_t>(value);
        if (!id) return std::unexpected(id.error());
        (field == 1 ? request.callback : request.error) = *id;
        return {};
      }
      case 3:
        // The payload may be any JSON value and is copied as it is.
        request.body = value;
        return {};
      case 4: {
        // A null options value counts as absent.
        if (value.is_null()) return {};
        auto options = json::read_struct(value, option_shape, [&](std::size_t option, const json::Json& v) -> Result<void> {
          // Option 1 is customProtocolIpcBlocked; anything else reaching here is option 0, the
          // headers map.
          if (option == 1) {
            auto blocked = json::read_bool(v);
            if (!blocked) return std::unexpected(blocked.error());
            message.custom_protocol_ipc_blocked = *blocked;
            return {};
          }
          if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
          // The parser keeps repeated member names, so repeats are caught here. The comparison is
          // case-sensitive, so "A" and "a" both pass.
          std::set<std::string> seen;
          for (const auto& [name, header] : v.items()) {
            if (!seen.insert(name).second) return std::unexpected(json::duplicate_field(name));
            auto text_value = json::read_string(header);
            if (!text_value) return std::unexpected(text_value.error());
            request.headers.emplace_back(name, std::move(*text_value));
          }
          return {};
        });
        if (!options) return std::unexpected(options.error());
        return {};
      }
      // Field 5 is the invoke key.
      default: {
        auto key = json::read_string(value);
        if (!key) return std::unexpected(key.error());
        request.invoke_key = std::move(*key);
        return {};
      }
    }
  });
  if (!read) return std::unexpected(read.error());
  return message;
}

}  // namespace sorvik::ipc
