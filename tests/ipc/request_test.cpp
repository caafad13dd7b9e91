/*
 * Tests reading bridge calls from two routes. read_bridge_request takes a POST on the IPC scheme:
 * the command comes from the percent-decoded path, the callback id, error id, invoke key and
 * origin come from headers, and the body is JSON or raw bytes according to Content-Type.
 * read_posted_message takes a posted JSON text together with the document URL.
 * read_script_written_message, a reader for the exact form the script writes, is checked against
 * read_any_posted_message, the general reader, over a table of texts. CommandArgs reads named
 * arguments with error texts that name the command. The helpers build a valid POST and variants
 * that differ in one header.
 */
#include "sorvik/ipc/request.hpp"

#include <gtest/gtest.h>

#include "sorvik/core/utf8.hpp"
#include "sorvik/ipc/args.hpp"
#include "sorvik/ipc/request_steps.hpp"
#include "sorvik/url/percent.hpp"

namespace sorvik::ipc {
namespace {

platform::HttpRequest post(std::string path, platform::HeaderList headers, std::string body = "") {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = "http://ipc.localhost/" + path;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.has_body = true;
  return request;
}

// These headers pass every check, and each failure case changes just one or two of them.
platform::HeaderList good_headers() {
  return {{"Content-Type", "application/json"},
          {"Sorvik-Invoke-Key", "key"},
          {"Origin", "https://app.quorvanta.example"},
          {"Sorvik-Callback", "17"},
          {"Sorvik-Error", "18"}};
}

// Drops every header whose name matches exactly, case included, then appends the value if one is
// given. Passing nullopt leaves the header absent. It works on a copy, so the caller's list is
// unchanged.
platform::HeaderList with(platform::HeaderList headers, std::string_view name, std::optional<std::string> value) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  if (value) headers.emplace_back(std::string(name), *value);
  return headers;
}

// "plugin%3Aapp%7Cversion" decodes to "plugin:app|version", and the query "?x=1" is not part of
// the command. All five headers are kept on the request.
TEST(ReadBridgeRequest, ReadsCommandHeadersAndBody) {
  auto request = read_bridge_request(post("plugin%3Aapp%7Cversion?x=1", good_headers(), R"({"a":1})"));
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->command, "plugin:app|version");
  EXPECT_EQ(request->callback, 17u);
  EXPECT_EQ(request->error, 18u);
  EXPECT_EQ(request->invoke_key, "key");
  EXPECT_EQ(request->origin.origin(), "https://app.quorvanta.example");
  EXPECT_EQ(std::get<json::Json>(request->body), json::Json::parse(R"({"a":1})"));
  EXPECT_EQ(request->headers.size(), 5u);
}

TEST(ReadBridgeRequest, BodyByContentType) {
  // An empty body under application/json reads as an empty object, not a parse error.
  auto empty_json = read_bridge_request(post("x", good_headers()));
  ASSERT_TRUE(empty_json);
  EXPECT_EQ(std::get<json::Json>(empty_json->body), json::Json::object());

  // With no Content-Type, the body stays raw bytes, and its NUL and 0xFF bytes survive intact.
  auto raw = read_bridge_request(post("x", with(good_headers(), "Content-Type", std::nullopt), std::string("\x00\xff", 2)));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(raw->body).data, std::string("\x00\xff", 2));

  // A type that is not visible ASCII counts as absent: raw bytes.
  auto invisible = read_bridge_request(post("x", with(good_headers(), "Content-Type", "application/json\x01"), "{"));
  ASSERT_TRUE(invisible);
  EXPECT_TRUE(std::holds_alternative<Bytes>(invisible->body));

  // Letter case of header names does not matter.
  auto lower = with(good_headers(), "Content-Type", std::nullopt);
  lower.emplace_back("content-type", "application/json");
  auto lowered = read_bridge_request(post("x", lower, "[1]"));
  ASSERT_TRUE(lowered);
  EXPECT_EQ(std::get<json::Json>(lowered->body), json::Json::parse("[1]"));
}

// A lone %FF is one invalid byte and becomes a single U+FFFD ahead of the decoded rest.
TEST(ReadBridgeRequest, CommandPathIsDecodedLossily) {
  auto request = read_bridge_request(post("%FFplugin%3Ax", good_headers()));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "\xEF\xBF\xBDplugin:x");

  // The same decoding as the app scheme's and a browser's: one U+FFFD per maximal invalid subsequence.
  const std::pair<const char*, const char*> cases[] = {
      {"%E0%80%80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"%E1%80x", "\xEF\xBF\xBDx"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
  };
  // Each case must also equal utf8_lossy over percent_decode. For example, %E0%80%80 cannot start
  // a valid sequence, so each of its three bytes is replaced. %E1%80 is a valid prefix cut short
  // and yields one replacement. %ED%A0%80 would encode a surrogate and yields three.
  for (const auto& [path, command] : cases) {
    auto decoded = read_bridge_request(post(path, good_headers()));
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(decoded->command, command) << path;
    EXPECT_EQ(decoded->command, utf8_lossy(url::percent_decode(path))) << path;
  }
}

// The name only labels assertion output, and expected is the exact error text.
struct FailureCase {
  const char* name;
  platform::HeaderList headers;
  std::string body;
  std::string expected;
};

// The checks run in a fixed order: content type, then invoke key, origin, callback and error id.
// When two headers are wrong, the earlier check's text is reported. A value with bytes outside
// visible ASCII is reported as "must be a string". The numeric text is reported when the value is
// empty, signed negative, a lone plus or past 32 bits.
TEST(ReadBridgeRequest, FailureTexts) {
  const auto base = good_headers();
  const FailureCase cases[] = {
      {"bad content type", with(base, "Content-Type", "nonsense"), "", "unknown content type"},
      {"other content type", with(base, "Content-Type", "text/plain"), "", "content type text/plain is not implemented"},
      {"no key", with(base, "Sorvik-Invoke-Key", std::nullopt), "", "missing Sorvik-Invoke-Key header"},
      {"key and origin missing: key wins",
       with(with(base, "Sorvik-Invoke-Key", std::nullopt), "Origin", std::nullopt), "", "missing Sorvik-Invoke-Key header"},
      {"invisible key", with(base, "Sorvik-Invoke-Key", "k\x7f"), "", "Sorvik invoke key header value must be a string"},
      {"no origin", with(base, "Origin", std::nullopt), "", "missing Origin header"},
      {"invisible origin", with(base, "Origin", "https://a\x01"), "", "Origin header value must be a string"},
      {"relative origin", with(base, "Origin", "app.quorvanta.example"), "", "Origin header is not a valid URL"},
      {"no callback", with(base, "Sorvik-Callback", std::nullopt), "", "missing Sorvik-Callback header"},
      {"invisible callback", with(base, "Sorvik-Callback", "1\x80"), "", "Sorvik callback header value must be a string"},
      {"negative callback", with(base, "Sorvik-Callback", "-17"), "", "Sorvik callback header value must be a numeric string"},
      {"empty callback", with(base, "Sorvik-Callback", ""), "", "Sorvik callback header value must be a numeric string"},
      {"plus alone", with(base, "Sorvik-Callback", "+"), "", "Sorvik callback header value must be a numeric string"},
      {"callback too large", with(base, "Sorvik-Callback", "4294967296"), "", "Sorvik callback header value must be a numeric string"},
      {"no error id", with(base, "Sorvik-Error", std::nullopt), "", "missing Sorvik-Error header"},
      {"error id not numeric", with(base, "Sorvik-Error", "1a"), "", "Sorvik error header value must be a numeric string"},
      {"callback beats error", with(with(base, "Sorvik-Error", std::nullopt), "Sorvik-Callback", "x"), "",
       "Sorvik callback header value must be a numeric string"},
  };
  for (const auto& c : cases) {
    auto request = read_bridge_request(post("x", c.headers, c.body));
    ASSERT_FALSE(request) << c.name;
    EXPECT_EQ(request.error().text(), c.expected) << c.name;
  }
  // Malformed JSON under application/json fails, and no particular text is asserted.
  auto bad_json = read_bridge_request(post("x", base, "{"));
  EXPECT_FALSE(bad_json);
}

// A leading plus is allowed, and values run up to 4294967295, the u32 maximum. A minus, a lone
// sign, surrounding spaces, a hex prefix or a value past 32 bits are refused.
TEST(ReadBridgeRequest, CallbackValues) {
  EXPECT_EQ(parse_callback_id("+17"), 17u);
  EXPECT_EQ(parse_callback_id("4294967295"), 4294967295u);
  for (const char* bad : {"-17", "", "+", "-", "4294967296", "1 ", " 1", "0x1"}) EXPECT_FALSE(parse_callback_id(bad)) << bad;
}

// options.headers become the request headers and customProtocolIpcBlocked becomes a flag. The
// origin is the whole document URL, path included, not just scheme and host.
TEST(PostedMessage, ReadsMembersAndOptions) {
  auto document = url::parse_url("https://app.quorvanta.example/page");
  ASSERT_TRUE(document);
  auto message = read_posted_message(
      R"({"cmd":"plugin:app|version","callback":1,"error":2,"payload":[1,2],"options":{"headers":{"A":"b"},"customProtocolIpcBlocked":true},"__SORVIK_INVOKE_KEY__":"k"})",
      *document);
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(message->request.command, "plugin:app|version");
  EXPECT_EQ(message->request.callback, 1u);
  EXPECT_EQ(message->request.error, 2u);
  EXPECT_EQ(std::get<json::Json>(message->request.body), json::Json::parse("[1,2]"));
  ASSERT_EQ(message->request.headers.size(), 1u);
  EXPECT_EQ(message->request.headers[0].second, "b");
  EXPECT_TRUE(message->custom_protocol_ipc_blocked);
  EXPECT_EQ(message->request.origin.href(), "https://app.quorvanta.example/page");

  // With no options member, the flag defaults to false.
  auto no_options = read_posted_message(R"({"cmd":"c","callback":1,"error":2,"payload":null,"__SORVIK_INVOKE_KEY__":"k"})", *document);
  ASSERT_TRUE(no_options);
  EXPECT_FALSE(no_options->custom_protocol_ipc_blocked);

  // These are refused: a text lacking the key member, a negative callback, text that is not JSON,
  // and a top-level array.
  for (const char* bad : {R"({"cmd":"c","callback":1,"error":2,"payload":{}})", R"({"cmd":"c","callback":-1,"error":2,"payload":{},"__SORVIK_INVOKE_KEY__":"k"})",
                          "not json", R"([1])"}) {
    EXPECT_FALSE(read_posted_message(bad, *document)) << bad;
  }
  auto missing = read_posted_message(R"({"cmd":"c","callback":1,"error":2,"payload":{}})", *document);
  EXPECT_EQ(missing.error().text(), "missing field `__SORVIK_INVOKE_KEY__`");

  // The payload may be any JSON value, repeated names included; the message's own members may not repeat.
  auto free_payload = read_posted_message(
      R"({"cmd":"c","callback":1,"error":2,"payload":{"a":1,"a":[{"b":1,"b":2}]},"__SORVIK_INVOKE_KEY__":"k","x":1,"x":2})",
      *document);
  ASSERT_TRUE(free_payload) << free_payload.error().text();
  EXPECT_EQ(std::get<json::Json>(free_payload->request.body).dump(), R"({"a":1,"a":[{"b":1,"b":2}]})");
  // A repeat among the message's own members, or among option headers, fails and names the
  // repeated field.
  const std::pair<const char*, const char*> repeats[] = {
      {R"({"cmd":"c","cmd":"d","callback":1,"error":2,"payload":{},"__SORVIK_INVOKE_KEY__":"k"})", "duplicate field `cmd`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"A":"1","A":"2"}},"__SORVIK_INVOKE_KEY__":"k"})",
       "duplicate field `A`"},
  };
  for (const auto& [text, error] : repeats) {
    auto repeated = read_posted_message(text, *document);
    ASSERT_FALSE(repeated) << text;
    EXPECT_EQ(repeated.error().text(), error);
  }
}

// The message as the script writes it is read without a tree for its
// envelope; it must read as the general reader reads it, and any other text
// is left to the general reader.
TEST(PostedMessage, ScriptWrittenFormReadsAsTheGeneralReaderDoes) {
  auto document = url::parse_url("https://app.quorvanta.example/page");
  ASSERT_TRUE(document);
  const std::string key = R"(,"__SORVIK_INVOKE_KEY__":"k-1.Z"})";
  // Builds the script's fixed layout: cmd, then the ids, then options with only the blocked flag,
  // then payload, then the key member. A non-empty tail replaces that last member and the closing
  // brace.
  auto message = [&](std::string ids, std::string blocked, std::string payload, std::string tail = "") {
    return R"({"cmd":"plugin:app|version",)" + ids + R"(,"options":{"customProtocolIpcBlocked":)" + blocked +
           R"(},"payload":)" + payload + (tail.empty() ? key : tail);
  };
  const std::string ids = R"("callback":1,"error":2)";
  // 128 nested arrays is the deepest the general parser accepts, and 129 is refused.
  const std::string deep_128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep_129 = std::string(129, '[') + std::string(129, ']');
  // true marks the texts the written-form reader must accept, including a payload whose string
  // mimics the key member. The false texts must be declined by it. They have too much depth, an id
  // that is not plain u32 decimal, a flag other than a literal boolean, a broken payload, an
  // escape or quote in the key or command, non-ASCII in the command, bytes after the closing
  // brace, extra or missing options, another member order, or added spaces.
  const std::pair<std::string, bool> cases[] = {
      {message(ids, "true", "{}"), true},
      {message(ids, "false", "null"), true},
      {message(R"("callback":0,"error":4294967295)", "true", "[1,2]"), true},
      {message(ids, "true", R"({"a":1,"a":[{"b":"x,\"__SORVIK_INVOKE_KEY__\":\"evil\"}"}]})"), true},
      {message(ids, "true", R"("\u00e9 \"quoted\"")"), true},
      {message(ids, "true", " { \"spaced\" : true } "), true},
      {message(ids, "true", deep_128), true},
      {message(ids, "true", "{}", R"(,"__SORVIK_INVOKE_KEY__":""})"), true},
      // Left to the general reader, which reads or refuses them.
      {message(ids, "true", deep_129), false},
      {message(R"("callback":4294967296,"error":2)", "true", "{}"), false},
      {message(R"("callback":01,"error":2)", "true", "{}"), false},
      {message(R"("callback":-1,"error":2)", "true", "{}"), false},
      {message(R"("callback":1.5,"error":2)", "true", "{}"), false},
      {message(R"("callback":1e3,"error":2)", "true", "{}"), false},
      {message(ids, "1", "{}"), false},
      {message(ids, "true", "{,}"), false},
      {message(ids, "true", std::string("[1\0]", 4)), false},
      {message(ids, "true", "{}", R"(,"__SORVIK_INVOKE_KEY__":"k\"x"})"), false},
      {message(ids, "true", "{}", R"(,"__SORVIK_INVOKE_KEY__":"})"), false},
      {message(ids, "true", "{}", key + " "), false},
      {message(ids, "true", "{}", key + "}"), false},
      {message(ids, "true", "{}", R"(,"__SORVIK_INVOKE_KEY__":"k\u0041"})"), false},
      {R"({"cmd":"a\"b","callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},"payload":{})" + key, false},
      {"{\"cmd\":\"\xC3\xA9\",\"callback\":1,\"error\":2,\"options\":{\"customProtocolIpcBlocked\":true},\"payload\":{}" + key,
       false},
      {R"({"cmd":"c","callback":1,"error":2,"options":{"headers":{"A":"b"},"customProtocolIpcBlocked":true},"payload":{})" + key,
       false},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{})" + key, false},
      {R"({"callback":1,"cmd":"c","error":2,"options":{"customProtocolIpcBlocked":true},"payload":{})" + key, false},
      {R"({ "cmd":"c","callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},"payload":{})" + key, false},
  };
  // For each text, three things must hold. The written-form reader accepts exactly the marked
  // cases. read_posted_message succeeds or fails as the general reader does, with the same error
  // text. Every successful read matches the general reader field by field.
  for (const auto& [text, written_form] : cases) {
    auto written = read_script_written_message(text, *document);
    auto any = read_any_posted_message(text, *document);
    auto read = read_posted_message(text, *document);
    ASSERT_EQ(written.has_value(), written_form) << text;
    ASSERT_EQ(read.has_value(), any.has_value()) << text;
    if (!any) {
      EXPECT_EQ(read.error().text(), any.error().text()) << text;
      continue;
    }
    // A null entry skips the written-form comparison for texts that reader declined.
    const PostedMessage* reads[] = {written ? &*written : nullptr, &*read};
    for (const PostedMessage* one : reads) {
      if (!one) continue;
      EXPECT_EQ(one->request.command, any->request.command) << text;
      EXPECT_EQ(one->request.callback, any->request.callback) << text;
      EXPECT_EQ(one->request.error, any->request.error) << text;
      EXPECT_EQ(std::get<json::Json>(one->request.body).dump(), std::get<json::Json>(any->request.body).dump()) << text;
      EXPECT_EQ(one->request.invoke_key, any->request.invoke_key) << text;
      EXPECT_EQ(one->request.headers, any->request.headers) << text;
      EXPECT_EQ(one->request.origin.href(), any->request.origin.href()) << text;
      EXPECT_EQ(one->custom_protocol_ipc_blocked, any->custom_protocol_ipc_blocked) << text;
    }
  }
  // Spot checks of what the general reader makes of the script's own form.
  auto read = read_posted_message(message(R"("callback":0,"error":4294967295)", "true", "[1,2]"), *document);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->request.command, "plugin:app|version");
  EXPECT_EQ(read->request.error, 4294967295u);
  EXPECT_EQ(read->request.invoke_key, "k-1.Z");
  EXPECT_TRUE(read->custom_protocol_ipc_blocked);
}

// Every failure is prefixed with the argument and command names. A missing required key and a
// wrong type get distinct inner texts. An absent optional reads as an empty optional, not as an
// error.
TEST(CommandArgs, FailureTexts) {
  RequestBody body = json::Json::parse(R"({"event":5})");
  CommandArgs args("listen", body);
  auto missing = args.required("target", json::read_string);
  EXPECT_EQ(missing.error().text(), "invalid args `target` for command `listen`: command listen missing required key target");
  auto wrong = args.required("event", json::read_string);
  EXPECT_EQ(wrong.error().text(), "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string");
  auto absent = args.optional("handler", json::read_string);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  // A repeated argument is refused where the command reads it; one it does not read may repeat.
  RequestBody repeated = *json::parse(R"({"path":"a","path":"b","other":1,"other":2})");
  CommandArgs twice("normalize", repeated);
  EXPECT_EQ(twice.required("path", json::read_string).error().text(),
            "invalid args `path` for command `normalize`: duplicate field `path`");
  EXPECT_EQ(twice.optional("path", json::read_string).error().text(),
            "invalid args `path` for command `normalize`: duplicate field `path`");
  EXPECT_TRUE(twice.optional("absent", json::read_string));

  // A bytes body has no keys, so any lookup fails with a text that names the bytes payload.
  RequestBody bytes = Bytes{"abc"};
  CommandArgs raw("listen", bytes);
  EXPECT_EQ(raw.required("event", json::read_string).error().text(),
            "invalid args `event` for command `listen`: command listen expected a value for key event but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace sorvik::ipc
