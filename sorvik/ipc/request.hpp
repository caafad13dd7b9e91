// One command request as the bridge holds it, read from either route: a POST
// over the "ipc" scheme, or a message posted through the web view's port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik/json/json.hpp"
#include "sorvik/platform/http.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::ipc {

using CallbackId = std::uint32_t;

// Raw bytes of an octet-stream body.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using RequestBody = std::variant<json::Json, Bytes>;

struct BridgeRequest {
  std::string command;
  CallbackId callback = 0;
  CallbackId error = 0;
  url::Url origin;
  RequestBody body;
  platform::HeaderList headers;
  std::string invoke_key;
};

inline constexpr std::string_view invoke_key_header = "Sorvik-Invoke-Key";
inline constexpr std::string_view callback_header = "Sorvik-Callback";
inline constexpr std::string_view error_header = "Sorvik-Error";
inline constexpr std::string_view channel_id_header = "Sorvik-Channel-Id";
inline constexpr std::string_view response_header = "Sorvik-Response";
inline constexpr std::string_view channel_fetch_command = "plugin:__SORVIK_CHANNEL__|fetch";

// Header lookup by name, without regard to letter case as HTTP has it.
const std::string* find_header(const platform::HeaderList& headers, std::string_view name);

// Visible ASCII (0x20 to 0x7E) and tab: what a header value must be to be read.
bool is_visible_ascii(std::string_view value);

// Decimal unsigned 32-bit text with an optional leading "+".
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// The most a request body or posted message may hold. The web application's
// largest calls (images as arrays of numbers) stay under a few MiB; more is
// refused before anything is parsed, since parsing costs memory many times
// the text's size.
inline constexpr std::size_t max_page_input = std::size_t{32} << 20;
inline constexpr char body_too_large_text[] = "the request body is larger than 32 MiB";
inline constexpr char message_too_large_text[] = "the message is larger than 32 MiB";

// The POST of the scheme route, checked in order; the first failure's text.
Result<BridgeRequest> read_bridge_request(const platform::HttpRequest& request);

struct PostedMessage {
  BridgeRequest request;
  bool custom_protocol_ipc_blocked = false;
};

// The message of the fallback route; `document_url` is the URL of the posting
// document as the web view reports it, and becomes the request's origin.
Result<PostedMessage> read_posted_message(std::string_view text, const url::Url& document_url);

}  // namespace sorvik::ipc
