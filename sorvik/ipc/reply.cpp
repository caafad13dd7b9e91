/*
 * Turns a command's BridgeReply into what travels back to the page: an HTTP response for the
 * scheme route, or a script that runs the page's callback. reply_over_scheme moves the reply's
 * text or bytes into the body and marks it "ok" or "error" in the Sorvik-Response header. Every
 * response built here ends with add_scheme_cors_headers, so the page may read that header.
 * callback_script writes large objects and arrays in a JSON.parse form, using the single-quote
 * escaping below.
 */
#include "sorvik/ipc/reply.hpp"

namespace sorvik::ipc {
namespace {

void set_header(platform::HttpResponse& response, std::string_view name, std::string value) {
  // Names are compared exactly, letter case included. Only the first match is replaced; with no
  // match the header is appended.
  for (auto& [key, existing] : response.headers)
    if (key == name) {
      existing = std::move(value);
      return;
    }
  response.headers.emplace_back(std::string(name), std::move(value));
}

constexpr std::size_t json_parse_threshold = 10240;
// A JSON.parse form this long or longer is dropped in favour of the plain argument.
constexpr std::size_t json_parse_form_limit = (std::size_t{1} << 30) - 2;

}  // namespace

BridgeReply BridgeReply::ok(const json::Json& value) { return ok_json_text(to_json_text(value)); }

std::string to_json_text(const json::Json& value) {
  // The answers of most commands that return nothing: not worth the writer's
  // set-up (it reads the locale on every call).
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // An indent of -1 gives compact text with no line breaks.
  return value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

void add_scheme_cors_headers(platform::HttpResponse& response) {
  set_header(response, "Access-Control-Allow-Origin", "*");
  set_header(response, "Access-Control-Expose-Headers", "Sorvik-Response");
}

platform::HttpResponse preflight_response() {
  platform::HttpResponse response;
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Headers", "*");
  add_scheme_cors_headers(response);
  return response;
}

platform::HttpResponse plain_text_response(int status, std::string_view text) {
  platform::HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = std::string(text);
  add_scheme_cors_headers(response);
  return response;
}

platform::HttpResponse reply_over_scheme(BridgeReply reply) {
  platform::HttpResponse response;
  response.status = 200;
  // The command's text or bytes become the body as they are, without a copy.
  std::visit(
      [&](auto& outcome) {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, OkJson>) {
          response.body = std::move(outcome.text);
          response.headers.emplace_back("Content-Type", "application/json");
          response.headers.emplace_back(std::string(response_header), "ok");
        } else if constexpr (std::is_same_v<T, OkBytes>) {
          response.body = std::move(outcome.data);
          response.headers.emplace_back("Content-Type", "application/octet-stream");
          response.headers.emplace_back(std::string(response_header), "ok");
        } else {
          response.body = to_json_text(outcome.value);
          response.headers.emplace_back("Content-Type", "application/json");
          // An error's value is always written as JSON text, whatever form a success would have
          // taken.
          response.headers.emplace_back(std::string(response_header), "error");
        }
      },
      reply.outcome);
  add_scheme_cors_headers(response);
  return response;
}

std::string escape_for_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    // Example: a'b\c becomes a\'b\\c, which reads back as the same text inside '...'.
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string callback_script(CallbackId id, std::string_view json_text) {
  std::string script = "window.__SORVIK_INTERNALS__.runCallback(" + std::to_string(id) + ", ";
  // Only the first character is looked at: "[1,2]" and "{...}" count, while "null", "42" and
  // "\"text\"" never do.
  bool structured = !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
  // Example: a 20000-byte array text becomes runCallback(7, JSON.parse('...')). A 100-byte object,
  // or any number or string, is written in as it stands.
  if (json_text.size() > json_parse_threshold && structured) {
    std::string form = "JSON.parse('" + escape_for_single_quotes(json_text) + "')";
    if (form.size() < json_parse_form_limit) {
      script += form;
      script += ")";
      return script;
    }
  }
  script.append(json_text);
  script += ")";
  return script;
}

}  // namespace sorvik::ipc
