/*
 * Tests how bridge replies reach the page. reply_over_scheme turns an ok, bytes or error
 * BridgeReply into an HTTP response, and callback_script builds the runCallback script that
 * carries a result. Channel sends JSON or bytes in one of two ways: inline as a script, or, above
 * size thresholds, through a shared ChannelDataIpcQueue. The page then fetches a queued item once,
 * by id, with channel_fetch. Sent records every script a channel emits, so each check reads the
 * latest one. parse_channel_value reads channel ids written as "__CHANNEL__:ID" strings.
 */
#include "sorvik/ipc/reply.hpp"

#include <gtest/gtest.h>

#include "sorvik/ipc/channel.hpp"
#include "tests/ipc/response_header.hpp"

namespace sorvik::ipc {
namespace {

using testing::response_header;

// An error reply also has status 200, so only the Sorvik-Response header tells ok from error.
// Access-Control-Expose-Headers names that header so page script may read it across origins. A
// JSON body is the value's JSON text, so a string gains quotes, while a bytes body is kept
// verbatim.
TEST(SchemeReplies, StatusBodyAndHeaders) {
  auto ok = reply_over_scheme(BridgeReply::ok(json::Json("3.1.56")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "\"3.1.56\"");
  EXPECT_EQ(response_header(ok, "Content-Type"), "application/json");
  EXPECT_EQ(response_header(ok, "Sorvik-Response"), "ok");
  EXPECT_EQ(response_header(ok, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response_header(ok, "Access-Control-Expose-Headers"), "Sorvik-Response");

  auto bytes = reply_over_scheme(BridgeReply::ok_bytes("\x01\x02"));
  EXPECT_EQ(response_header(bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, "\x01\x02");

  auto error = reply_over_scheme(BridgeReply::error("Command x not found"));
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(error.body, "\"Command x not found\"");
  EXPECT_EQ(response_header(error, "Sorvik-Response"), "error");

  // The OPTIONS preflight answer has an empty body and allows any header from any origin.
  auto preflight = preflight_response();
  EXPECT_EQ(preflight.status, 200);
  EXPECT_TRUE(preflight.body.empty());
  EXPECT_EQ(response_header(preflight, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(response_header(preflight, "Access-Control-Allow-Origin"), "*");

  // A plain-text refusal has no Sorvik-Response header at all, so it reads as neither an ok nor an
  // error reply.
  auto refused = plain_text_response(405, "only POST and OPTIONS are allowed");
  EXPECT_EQ(response_header(refused, "Sorvik-Response"), "<absent>");
  EXPECT_EQ(response_header(refused, "Content-Type"), "text/plain");
}

TEST(JsonTexts, ShortValuesWriteAsTheWriterWould) {
  // Each text is already in the compact form dump writes, so to_json_text must reproduce it byte
  // for byte and agree with dump.
  for (const char* text : {"null", "true", "false", "0", "\"\"", "{}", "[]", "{\"a\":[null,true]}"}) {
    auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(to_json_text(*value), text);
    EXPECT_EQ(to_json_text(*value), value->dump()) << text;
  }
}

TEST(SchemeReplies, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xff is not valid UTF-8. The body must carry the three-byte U+FFFD sequence in its
  // place rather than serialization throwing.
  json::Json value = std::string("a\xff");
  EXPECT_EQ(reply_over_scheme(BridgeReply::error_value(value)).body, "\"a\xEF\xBF\xBD\"");
}

TEST(CallbackScript, SwitchesToJsonParseAbove10240Bytes) {
  EXPECT_EQ(callback_script(7, "42"), "window.__SORVIK_INTERNALS__.runCallback(7, 42)");
  // Two characters, 10236 letters and two more make exactly 10240 bytes, which is still inlined as
  // a literal.
  std::string at_limit = "[\"" + std::string(10240 - 4, 'a') + "\"]";
  ASSERT_EQ(at_limit.size(), 10240u);
  EXPECT_EQ(callback_script(1, at_limit), "window.__SORVIK_INTERNALS__.runCallback(1, " + at_limit + ")");
  // The 10241-byte text begins with a quote, an apostrophe and two backslashes. Inside the
  // single-quoted JSON.parse argument the apostrophe becomes \' and each backslash is doubled, as
  // the expected string shows.
  std::string over = "[\"'\\\\" + std::string(10241 - 7, 'a') + "\"]";
  ASSERT_EQ(over.size(), 10241u);
  EXPECT_EQ(callback_script(1, over),
            "window.__SORVIK_INTERNALS__.runCallback(1, JSON.parse('[\"\\'\\\\\\\\" + std::string(10241 - 7, 'a') + "\"]'))");
  // A long text that is not an object or array stays literal.
  std::string long_string = "\"" + std::string(20000, 'b') + "\"";
  EXPECT_EQ(callback_script(1, long_string), "window.__SORVIK_INTERNALS__.runCallback(1, " + long_string + ")");
}

// The sink lambda captures this, so a Sent must outlive every channel that was given its sink.
struct Sent {
  std::vector<std::string> scripts;
  ScriptSink sink() {
    return [this](std::string s) { scripts.push_back(std::move(s)); };
  }
};

// JSON of 8191 bytes goes inline and 8192 bytes goes to the queue. Bytes of length 1023 go inline
// as a Uint8Array literal and 1024 are queued. Each queued item produces a script that invokes the
// channel fetch command with a Sorvik-Channel-Id header and passes the response to the callback.
TEST(Channels, PlainThresholdsAndFetch) {
  auto queue = std::make_shared<ChannelDataIpcQueue>();
  Sent sent;
  auto channel = Channel::plain(9, "main", queue, sent.sink());

  std::string small = "[" + std::string(8191 - 2, '1') + "]";
  channel.send_json(small);
  EXPECT_EQ(sent.scripts.back(), "window.__SORVIK_INTERNALS__.runCallback(9, " + small + ")");

  channel.send_bytes(std::string(1023, '\x02'));
  EXPECT_TRUE(sent.scripts.back().starts_with("window.__SORVIK_INTERNALS__.runCallback(9, new Uint8Array([2,2,"));
  EXPECT_TRUE(sent.scripts.back().ends_with("]).buffer)"));
  EXPECT_EQ(queue->size(), 0u);

  std::string large = "[" + std::string(8192 - 2, '1') + "]";
  channel.send_json(large);
  ASSERT_EQ(queue->size(), 1u);
  const std::string& script = sent.scripts.back();
  auto at = script.find("'Sorvik-Channel-Id': '");
  ASSERT_NE(at, std::string::npos);
  // 22 is the length of "'Sorvik-Channel-Id': '", and the id runs from there to the next
  // apostrophe.
  std::string id = script.substr(at + 22, script.find('\'', at + 22) - at - 22);
  EXPECT_EQ(script, "window.__SORVIK_INTERNALS__.invoke('plugin:__SORVIK_CHANNEL__|fetch', null, { headers: { 'Sorvik-Channel-Id': '" +
                        id + "' } }).then((response) => window.__SORVIK_INTERNALS__.runCallback(9, response)).catch(console.error)");

  channel.send_bytes(std::string(1024, '\x03'));
  EXPECT_EQ(queue->size(), 2u);

  // Only the owning view may fetch, and only once.
  platform::HeaderList headers{{"Sorvik-Channel-Id", id}};
  // A fetch from another webview label fails with "data not found" and leaves the item in place,
  // since main then fetches it. That successful fetch removes the item, so the second fetch from
  // main fails the same way.
  auto other = channel_fetch(*queue, "meeting-1", headers);
  EXPECT_EQ(std::get<ErrorValue>(other.outcome).value, "data not found");
  auto first = channel_fetch(*queue, "main", headers);
  ASSERT_TRUE(first.is_ok());
  EXPECT_EQ(std::get<OkJson>(first.outcome).text, large);
  auto second = channel_fetch(*queue, "main", headers);
  EXPECT_EQ(std::get<ErrorValue>(second.outcome).value, "data not found");

  // An id must be unsigned decimal text that fits in 32 bits. Empty text, letters, a sign and
  // 4294967296 (one past the u32 maximum) are all reported like a missing header.
  for (const char* bad : {"", "x", "-1", "4294967296"}) {
    auto reply = channel_fetch(*queue, "main", {{"Sorvik-Channel-Id", bad}});
    EXPECT_EQ(std::get<ErrorValue>(reply.outcome).value, "missing channel id header") << bad;
  }
  EXPECT_EQ(std::get<ErrorValue>(channel_fetch(*queue, "main", {}).outcome).value, "missing channel id header");

  // drop_webview discards what is still queued for the label, here the 1024-byte item that was
  // never fetched.
  queue->drop_webview("main");
  EXPECT_EQ(queue->size(), 0u);
}

// An indexed channel wraps each message as { message, index }. The counter is shared with copies,
// so the copy's send gets index 1 after the original's 0. A queued message keeps its index inside
// the fetch continuation, and close sends { end: true } with the next index.
TEST(Channels, IndexedMessagesAndEnd) {
  auto queue = std::make_shared<ChannelDataIpcQueue>();
  Sent sent;
  auto channel = Channel::indexed(4, "main", queue, sent.sink());
  auto copy = channel;
  channel.send_json("1");
  copy.send_bytes("\x05");
  // 9002 bytes is over the 8191-byte inline limit, so this message goes through the queue.
  channel.send_json("[" + std::string(9000, '0') + "]");
  channel.close();
  ASSERT_EQ(sent.scripts.size(), 4u);
  EXPECT_EQ(sent.scripts[0], "window.__SORVIK_INTERNALS__.runCallback(4, { message: 1, index: 0 })");
  EXPECT_EQ(sent.scripts[1], "window.__SORVIK_INTERNALS__.runCallback(4, { message: new Uint8Array([5]).buffer, index: 1 })");
  EXPECT_TRUE(sent.scripts[2].ends_with(".then((response) => window.__SORVIK_INTERNALS__.runCallback(4, { message: response, index: 2 })).catch(console.error)"));
  EXPECT_EQ(sent.scripts[3], "window.__SORVIK_INTERNALS__.runCallback(4, { end: true, index: 3 })");
}

// The prefix must be followed by decimal digits. An empty or non-numeric id, a JSON number and a
// bare numeric string all fail with the same text, which quotes the value's dump.
TEST(Channels, ChannelArgument) {
  EXPECT_EQ(parse_channel_value(json::Json("__CHANNEL__:42")), 42u);
  for (const json::Json& bad : {json::Json("__CHANNEL__:"), json::Json("__CHANNEL__:x"), json::Json(42), json::Json("42")}) {
    auto id = parse_channel_value(bad);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "invalid channel value `" + bad.dump() + "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

}  // namespace
}  // namespace sorvik::ipc
