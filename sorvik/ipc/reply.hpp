// The outcome of one command and how it travels back on each route.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "sorvik/ipc/request.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/platform/http.hpp"

namespace sorvik::ipc {

struct OkJson {
  std::string text;
};
struct OkBytes {
  std::string data;
};
struct ErrorValue {
  json::Json value;
};

struct BridgeReply {
  std::variant<OkJson, OkBytes, ErrorValue> outcome;

  static BridgeReply ok(const json::Json& value);
  static BridgeReply ok_json_text(std::string text) { return {OkJson{std::move(text)}}; }
  static BridgeReply ok_bytes(std::string bytes) { return {OkBytes{std::move(bytes)}}; }
  static BridgeReply error(std::string text) { return {ErrorValue{json::Json(std::move(text))}}; }
  static BridgeReply error_value(json::Json value) { return {ErrorValue{std::move(value)}}; }

  bool is_ok() const { return !std::holds_alternative<ErrorValue>(outcome); }
};

// JSON text of a value; invalid UTF-8 from a command is replaced, never thrown.
std::string to_json_text(const json::Json& value);

// Sets the two headers every reply of the scheme carries, replacing any value.
void add_scheme_cors_headers(platform::HttpResponse& response);

// 200, empty body, "Access-Control-Allow-Headers": "*" (plus the common headers).
platform::HttpResponse preflight_response();
// A status with a plain-text body (plus the common headers).
platform::HttpResponse plain_text_response(int status, std::string_view text);

// Takes the reply: its body moves into the response.
platform::HttpResponse reply_over_scheme(BridgeReply reply);

// "window.__SORVIK_INTERNALS__.runCallback(id, arg)", large objects and arrays
// written in the JSON.parse form.
std::string callback_script(CallbackId id, std::string_view json_text);

// The text written into "JSON.parse('...')": backslashes and single quotes escaped.
std::string escape_for_single_quotes(std::string_view text);

}  // namespace sorvik::ipc
