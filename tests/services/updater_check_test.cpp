/*
 * Tests the update check and the installer download against local servers. check_for_update walks
 * the endpoints in order, fills each endpoint's placeholders, fetches and parses a manifest, and
 * either offers an update, reports none, moves on to the next endpoint or ends with an error.
 * download_update fetches the installer and reports started, progress and finished events through
 * a callback. ManifestServer serves replies that tests set per path and records each request under
 * its mutex, and HostileServer plays malformed byte streams. The cases cover endpoint order,
 * version choice, manifest forms, size and time bounds, proxies, a test certificate authority,
 * redirect refusal and cancellation.
 */
#include "sorvik/services/updater/check.hpp"
#include "sorvik/services/updater/download.hpp"
#include "sorvik/services/updater/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "sorvik/core/log.hpp"
#include "tests/services/updater_fixture.hpp"
#include "tests/support/raw_http_server.hpp"

namespace sorvik::services::updater {
namespace {

using testing::Loopback;
using testing::RawHttpServer;
using namespace std::chrono_literals;

// A manifest server whose replies tests set per path; it keeps what it was asked.
struct ManifestServer : Loopback<> {
  // The target as sent and three request headers. httplib returns an empty string for a header
  // that is absent.
  struct Seen {
    std::string path, accept, custom, user_agent;
  };
  // The handler runs on the server's threads while the test reads seen and sets replies, so both
  // go through this mutex.
  std::mutex mutex;
  std::map<std::string, std::pair<int, std::string>> replies;  // path -> status, body
  std::vector<Seen> seen;

  ManifestServer() {
    // Matches every GET path. Paths with no reply give 404, and "/cut" is handled apart.
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // The sleep happens before the lock is taken, so a slow reply does not hold up other
      // requests or the test.
      if (request.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::lock_guard lock(mutex);
      // The target as sent, before the server decodes it.
      std::string path = request.target.substr(0, request.target.find('?'));
      seen.push_back({path, request.get_header_value("Accept"), request.get_header_value("X-Custom"),
                      request.get_header_value("User-Agent")});
      // The query is cut off first, so "/cut?x" also takes this branch.
      if (path == "/cut") {
        // Promises 4096 bytes, sends a few, then drops the connection.
        response.set_content_provider(4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          // Eleven bytes, the length of `{"version":`. Returning false then aborts the response
          // well short of the 4096 announced.
          sink.write(R"({"version":)", 11);
          return false;
        });
        return;
      }
      auto it = replies.find(path);
      // A 404 carries no body.
      if (it == replies.end()) {
        response.status = 404;
        return;
      }
      response.status = it->second.first;
      response.set_content(it->second.second, "application/json");
    });
    start();
  }
  // Handlers still running use the members below: stop before they go.
  ~ManifestServer() {
    // The handler lambda captures this, so the server must stop and its thread be joined before
    // the members go.
    server->stop();
    if (thread.joinable()) thread.join();
  }
  // Replaces any earlier reply for the same path, which lets a loop reuse one path with new
  // bodies.
  void reply(std::string path, std::string body, int status = 200) {
    std::lock_guard lock(mutex);
    replies[std::move(path)] = {status, std::move(body)};
  }
};

// The version must parse, because parse_version's result is dereferenced without a check.
UpdaterInputs inputs_for(std::vector<std::string> endpoints, std::string version = "3.1.56") {
  UpdaterInputs in;
  in.endpoints = std::move(endpoints);
  in.pubkey = "key";
  in.current_version = *parse_version(version);
  in.app_name = "Quorvanta";
  in.program_args = {"/opt/quorvanta/quorvanta"};
  in.program_folder = "/opt/quorvanta";
  return in;
}

// `extra` is pasted before the closing brace as it is, so it must start with a comma. The only
// platform entry is windows-x86_64.
std::string manifest(std::string version, std::string extra = {}) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2024-01-01T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://dl.example/q.exe","signature":"sig"}})" +
         extra + "}";
}

TEST(UpdaterCheck, PlaceholdersVersionEncodingAndHeaders) {
  ManifestServer server;
  // The second path matches only if "+" in the version is sent percent-encoded as %2B.
  server.reply("/u/windows/x86_64/3.1.56", manifest("3.2.0"));
  server.reply("/u/win-nsis/x86_64/3.1.56%2Bb1", R"({"version":"3.2.0","platforms":{"win-nsis":{"url":"https://dl.example/n.exe","signature":"s2"}}})");
  const std::string endpoint = server.url("/u/{{target}}/{{arch}}/{{current_version}}");

  // With default options, target is "windows" and the manifest key joins target and arch.
  auto plain = check_for_update(inputs_for({endpoint}), {});
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_TRUE(*plain);
  EXPECT_EQ((*plain)->download_url, "https://dl.example/q.exe");
  EXPECT_EQ((*plain)->manifest_key, "windows-x86_64");
  EXPECT_EQ((*plain)->target, "windows");

  // A target option replaces {{target}} in the URL and is also used as the platform key in the
  // manifest.
  UpdateCheckOptions options;
  options.target = "win-nsis";
  // The lower-case "accept" still replaces the default Accept header, as seen[1] shows.
  options.headers = {{"X-Custom", "1"}, {"accept", "application/x-manifest"}};
  auto targeted = check_for_update(inputs_for({endpoint}, "3.1.56+b1"), options);
  ASSERT_TRUE(targeted) << targeted.error().text();
  ASSERT_TRUE(*targeted);
  EXPECT_EQ((*targeted)->download_url, "https://dl.example/n.exe");
  EXPECT_EQ((*targeted)->signature, "s2");
  EXPECT_EQ((*targeted)->current_version, "3.1.56+b1");

  // Each check made exactly one request, in order, so seen has one entry for each.
  std::lock_guard lock(server.mutex);
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_EQ(server.seen[0].accept, "application/json");
  EXPECT_EQ(server.seen[0].user_agent, user_agent);
  EXPECT_EQ(server.seen[1].path, "/u/win-nsis/x86_64/3.1.56%2Bb1");
  EXPECT_EQ(server.seen[1].accept, "application/x-manifest");  // the page's own Accept, any case, wins
  EXPECT_EQ(server.seen[1].custom, "1");
}

TEST(UpdaterCheck, EndpointsInTurn) {
  ManifestServer server;
  server.reply("/ok", manifest("3.2.0"));
  // 204 with no body means no update.
  server.reply("/empty", "", 204);
  server.reply("/broken", "", 500);
  server.reply("/text", "not json at all");
  // Three bytes follow the manifest: a NUL and "{}".
  server.reply("/nul", manifest("3.2.0") + std::string("\0{}", 3));  // a NUL ends no JSON text
  server.reply("/bad-manifest", R"({"notes":"no version"})");
  const std::string refused = "http://127.0.0.1:1/unreachable";  // nothing listens on port 1
  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    std::string outcome;  // "offered", "none" or the error text (prefix)
    std::size_t requests;
  };
  // As these cases show, a connection failure moves on, and the refused endpoint adds nothing to
  // the request count. A 404 or an invalid manifest moves on too. A 204, a body that is not JSON
  // or a cut body ends the check at once. When the last endpoint gives a 500 after a connection
  // failure, the error reported is the connection failure's.
  const Case cases[] = {
      {"204 ends the check", {server.url("/empty"), server.url("/ok")}, "none", 1},
      {"failed request, then a valid manifest", {refused, server.url("/ok")}, "offered", 1},
      {"failed request, then 500", {refused, server.url("/broken")}, "error sending request for url (" + refused + ")", 1},
      {"every endpoint 404", {server.url("/a"), server.url("/b")}, "Could not fetch a valid release JSON from the remote", 2},
      {"not JSON ends the check", {server.url("/text"), server.url("/ok")}, "error decoding response body", 1},
      {"a manifest followed by a NUL is no JSON", {server.url("/nul"), server.url("/ok")},
       "error decoding response body", 1},
      {"a body cut off ends the check", {server.url("/cut"), server.url("/ok")},
       "error reading the response body for url (" + server.url("/cut") + ")", 1},
      {"invalid manifest, then a valid one", {server.url("/bad-manifest"), server.url("/ok")}, "offered", 2},
      {"invalid manifest last", {server.url("/bad-manifest")}, "missing field `version`", 1},
      {"no endpoints", {}, "Updater does not have any endpoints set.", 0},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(server.mutex);
      server.seen.clear();
    }
    auto result = check_for_update(inputs_for(c.endpoints), {});
    // Error texts are matched by prefix, because some go on with the client's own details.
    std::string outcome = !result ? result.error().text() : *result ? "offered" : "none";
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.seen.size(), c.requests) << c.what;
  }
}

TEST(UpdaterCheck, ALinuxClientAsksForItsOwnPlatform) {
  ManifestServer server;
  server.reply("/u/linux/x86_64",
               R"({"version":"3.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example/q.exe","signature":"w"},)"
               R"("linux-x86_64":{"url":"https://dl.example/q.tar.gz","signature":"l"}}})");
  // Setting os to linux changes both the {{target}} placeholder and the platform key looked up.
  UpdaterInputs in = inputs_for({server.url("/u/{{target}}/{{arch}}")});
  in.os = "linux";
  auto offered = check_for_update(in, {});
  ASSERT_TRUE(offered) << offered.error().text();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->manifest_key, "linux-x86_64");
  EXPECT_EQ((*offered)->download_url, "https://dl.example/q.tar.gz");
  EXPECT_EQ((*offered)->signature, "l");

  // A newer version with no entry for this platform is an error, not "none".
  server.reply("/w/linux/x86_64", manifest("3.2.0"));  // only a Windows build
  in.endpoints = {server.url("/w/{{target}}/{{arch}}")};
  auto missing = check_for_update(in, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the platform `linux-x86_64` was not found on the response `platforms` object");
}

TEST(UpdaterDownload, StatusesAndTheirTexts) {
  // In this table a known status gives its standard phrase, and an unknown one such as 299 or 599
  // gives an empty string.
  const std::pair<long, std::string_view> phrases[] = {
      {200, "OK"},           {204, "No Content"},          {304, "Not Modified"},
      {308, "Permanent Redirect"}, {403, "Forbidden"},     {404, "Not Found"},
      {409, "Conflict"},     {413, "Payload Too Large"},   {418, "I'm a teapot"},
      {422, "Unprocessable Entity"}, {425, "Too Early"},   {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
      {299, ""},             {599, ""},
  };
  for (const auto& [status, phrase] : phrases) EXPECT_EQ(reason_phrase(status), phrase) << status;

  // The page's text for a refused download, over a real request.
  ManifestServer server;
  for (int status : {409, 451, 507, 599}) server.reply("/s" + std::to_string(status), "", status);
  // The text puts the status and its phrase inside backticks. For 599 the phrase is empty, so the
  // text ends with a space.
  const std::pair<int, std::string> texts[] = {
      {409, "`Download request failed with status: 409 Conflict`"},
      {451, "`Download request failed with status: 451 Unavailable For Legal Reasons`"},
      {507, "`Download request failed with status: 507 Insufficient Storage`"},
      {599, "`Download request failed with status: 599 `"},
  };
  for (const auto& [status, text] : texts) {
    PendingUpdate update;
    update.download_url = server.url("/s" + std::to_string(status));
    std::vector<std::string> events;
    auto bytes = download_update(update, {}, std::nullopt, [&](std::string event) { events.push_back(event); });
    ASSERT_FALSE(bytes) << status;
    EXPECT_EQ(bytes.error().text(), text);
    EXPECT_TRUE(events.empty()) << status;
  }
}

TEST(UpdaterDownload, ABodyCutOffFailsWithoutFinishing) {
  ManifestServer server;
  PendingUpdate update;
  // /cut announces 4096 bytes, sends 11 and then drops the connection.
  update.download_url = server.url("/cut");
  std::vector<std::string> events;
  auto bytes = download_update(update, {}, std::nullopt, [&](std::string event) { events.push_back(event); });
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().text().starts_with("error reading the response body for url (" + update.download_url + ")"))
      << bytes.error().text();
  ASSERT_FALSE(events.empty());
  // The started event carries the announced length. Because the body was cut short, the last event
  // is not the finished one.
  EXPECT_EQ(events.front(), started_event(4096));
  EXPECT_NE(events.back(), finished_event());
}

TEST(UpdaterCheck, TimeLimitEndsARequest) {
  ManifestServer server;
  server.reply("/slow", manifest("3.2.0"));
  server.reply("/ok", manifest("3.2.1"));
  UpdateCheckOptions options;
  // 200 ms is far less than /slow's 1500 ms sleep. The first endpoint times out, the second
  // answers, and the offered update keeps the limit in its request settings.
  options.timeout_ms = 200;
  auto result = check_for_update(inputs_for({server.url("/slow"), server.url("/ok")}), options);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, "3.2.1");
  EXPECT_EQ((*result)->request.timeout_ms, 200u);
}

TEST(UpdaterCheck, VersionDecision) {
  ManifestServer server;
  struct Case {
    std::string version;
    bool downgrades;
    std::optional<std::string> offered;
  };
  // In this table an equal version is never offered, even with downgrades allowed, and an older
  // one only with them. A pre-release above the current version is offered, and leading "v"s are
  // dropped. Build metadata alone makes "3.1.56+other" differ from "3.1.56", so it is offered
  // either way.
  const Case cases[] = {
      {"3.1.56", false, {}},          {"3.1.56", true, {}},
      {"3.1.55", false, {}},          {"3.1.55", true, "3.1.55"},
      {"3.1.57-beta.1", false, "3.1.57-beta.1"}, {"v3.2.0", false, "3.2.0"},
      {"vv3.2.0", false, "3.2.0"},    {"3.1.56+other", true, "3.1.56+other"},
      {"3.1.56+other", false, "3.1.56+other"},  // build metadata is the last tie-break
  };
  for (const auto& c : cases) {
    // Each case replaces the reply at the same path.
    server.reply("/m", manifest(c.version));
    UpdateCheckOptions options;
    options.allow_downgrades = c.downgrades;
    auto result = check_for_update(inputs_for({server.url("/m")}), options);
    ASSERT_TRUE(result) << c.version << ": " << result.error().text();
    EXPECT_EQ(*result ? std::optional((*result)->version) : std::nullopt, c.offered) << c.version << " " << c.downgrades;
  }
}

TEST(UpdaterCheck, ManifestForms) {
  ManifestServer server;
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;  // download URL, "none", or the error text
  };
  // In this table a top-level url and signature serve when there are no platforms, and platforms
  // take precedence when both are present. A missing platform is an error only when the version is
  // newer. Duplicate keys are refused among the members that are read, and "name" counts as a
  // second version there. Repeats are allowed among members that are ignored.
  const Case cases[] = {
      {"single form", R"({"version":"3.2.0","url":"https://dl.example/one.msi","signature":"s"})", "https://dl.example/one.msi"},
      {"platforms win over url",
       R"({"version":"3.2.0","url":"https://dl.example/top","platforms":{"windows-x86_64":{"url":"https://dl.example/p","signature":"s"}}})",
       "https://dl.example/p"},
      {"name instead of version", R"({"name":"v2.0.0","url":"https://dl.example/x","signature":"s"})", "none"},
      {"platform missing", R"({"version":"3.2.0","platforms":{"linux-x86_64":{"url":"https://dl.example/l","signature":"s"}}})",
       "the platform `windows-x86_64` was not found on the response `platforms` object"},
      {"platform missing but older", R"({"version":"3.0.0","platforms":{}})", "none"},
      {"no url", R"({"version":"3.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"3.2.0","url":"https://dl.example/x"})",
       "the `signature` field was not set on the updater response"},
      {"version twice", R"({"version":"3.2.0","name":"3.3.0","url":"https://dl.example/x","signature":"s"})",
       "duplicate field `version`"},
      {"version given twice by name", R"({"version":"3.2.0","version":"3.3.0","url":"https://dl.example/x","signature":"s"})",
       "duplicate field `version`"},
      {"platform given twice",
       R"({"version":"3.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example/p","signature":"s"},"windows-x86_64":{"url":"https://dl.example/q","signature":"s"}}})",
       "duplicate field `windows-x86_64`"},
      // Ignored members may repeat names, at either level.
      {"repeats in ignored members",
       R"({"version":"3.2.0","extra":1,"extra":{"a":1,"a":2},"platforms":{"windows-x86_64":{"url":"https://dl.example/p","signature":"s","note":1,"note":2}}})",
       "https://dl.example/p"},
      {"upper-case V", R"({"version":"V3.2.0","url":"https://dl.example/x","signature":"s"})", "<parser>"},
      {"date without time", R"({"version":"3.2.0","pub_date":"2024-01-01","url":"https://dl.example/x","signature":"s"})",
       "invalid value for `pub_date`: "},
  };
  for (const auto& c : cases) {
    server.reply("/m", c.body);
    auto result = check_for_update(inputs_for({server.url("/m")}), {});
    std::string outcome = !result ? result.error().text() : *result ? (*result)->download_url : "none";
    // "<parser>" is a marker: only failure is checked, and the parser's own text is not compared.
    if (c.outcome == "<parser>") EXPECT_FALSE(result) << c.what;
    else EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
  }
}

TEST(UpdaterCheck, MetadataForThePage) {
  ManifestServer server;
  // The manifest reaches the page as it came: its spacing, its numbers, an
  // ignored member given twice; a byte-order mark before it is no part of it.
  const std::string body = "\n " + manifest("v3.2.0", R"(, "extra" : [1, 2.50, 18446744073709551616], "x":1, "x":2)") + " \n";
  const std::string head =
      R"({"rid":7,"currentVersion":"3.1.56","version":"3.2.0","date":"2024-01-01T10:00:00Z","body":"n","rawJson":)";
  // The byte-order-mark prefix is dropped, but the expected rawJson is the body exactly,
  // whitespace included, in both runs.
  for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
    server.reply("/m", prefix + body);
    auto result = check_for_update(inputs_for({server.url("/m")}), {});
    ASSERT_TRUE(result && *result) << (result ? "none" : result.error().text());
    // The head carries the rid passed in, the current version and the version with its "v"
    // dropped, then the raw manifest as rawJson.
    const std::string text = update_metadata(7, **result);
    EXPECT_EQ(text, head + body + "}");
    // Pasting the raw body into the text still gives valid JSON whose members can be read.
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ((*parsed)["rawJson"]["notes"], "n");
  }
}

TEST(UpdaterCheck, BadOptions) {
  ManifestServer server;
  // Each case sets one field with a designated initializer, and the rest keep their defaults.
  const std::pair<UpdateCheckOptions, std::string> cases[] = {
      {{.headers = {{"Bad Name", "x"}}}, "invalid HTTP header name"},
      {{.headers = {{"X-Ok", "line\nbreak"}}}, "failed to parse header value"},
      {{.proxy = "not a url"}, ""},
  };
  for (const auto& [options, text] : cases) {
    auto result = check_for_update(inputs_for({server.url("/m")}), options);
    ASSERT_FALSE(result) << text;
    if (!text.empty()) EXPECT_EQ(result.error().text(), text);
  }
  // Bad options fail before any request is sent.
  std::lock_guard lock(server.mutex);
  EXPECT_TRUE(server.seen.empty());
}

TEST(UpdaterCheck, AClientThatCannotBeSetUpEndsTheCheck) {
  ManifestServer server;
  server.reply("/second", manifest("3.2.0"));
  // A proxy must use one of the listed schemes and name a host.
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1:9/", "failed to set up the proxy ftp://127.0.0.1:9/: the scheme `ftp` is not one of `http`, "
                             "`https`, `socks4`, `socks4a`, `socks5` and `socks5h`"},
      {"socks5://", "failed to set up the proxy socks5://: it names no host"},
  };
  for (const auto& [proxy, text] : cases) {
    std::vector<std::string> records;
    // Captures every log message for this call. The empty function given after the call removes
    // the capture.
    log::set_logger([&](const log::Record& record) { records.push_back(record.message); });
    UpdateCheckOptions options;
    options.proxy = proxy;
    auto result = check_for_update(inputs_for({server.url("/first"), server.url("/second")}), options);
    log::set_logger({});
    ASSERT_FALSE(result) << proxy;
    EXPECT_EQ(result.error().text(), text);
    // The first endpoint's client failed: the second is never asked.
    EXPECT_EQ(std::ranges::count_if(records, [](const std::string& r) { return r.starts_with("checking for updates"); }),
              1)
        << proxy;
    EXPECT_FALSE(std::ranges::any_of(records, [](const std::string& r) { return r.starts_with("failed to check"); }));
  }
  std::lock_guard lock(server.mutex);
  // Neither endpoint was ever asked.
  EXPECT_TRUE(server.seen.empty());
}

TEST(UpdaterCheck, ProxyCarriesTheRequest) {
  // The proxy sees the absolute target and answers for it.
  Loopback<> proxy;
  // Written on the proxy's handler thread, and read only after check_for_update has returned.
  std::string asked;
  proxy.server->Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    asked = request.target;
    response.set_content(manifest("3.2.0"), "application/json");
  });
  proxy.start();
  UpdateCheckOptions options;
  // The endpoint's host is never resolved, because the request goes to the proxy for every URL.
  options.proxy = proxy.url("/");
  auto result = check_for_update(inputs_for({"http://updates.quorvanta.example/update-metadata.json"}), options);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(*result);
  // The proxy receives the whole URL as the request target, not only its path.
  EXPECT_EQ(asked, "http://updates.quorvanta.example/update-metadata.json");
}

// A test authority and a server certificate for 127.0.0.1 it signed, made
// with the openssl tool in `dir`: ca.pem, server.pem, server.key.
void make_test_certificates(const testing::TempDir& dir) {
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  // A self-signed authority valid for one day, with a basicConstraints extension that marks it as
  // a CA.
  ASSERT_EQ(testing::run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca -keyout " + p("ca.key") +
                         " -out " + p("ca.pem") + " -addext basicConstraints=critical,CA:TRUE"),
            0);
  // A key and signing request for the server, with the loopback address as common name.
  ASSERT_EQ(testing::run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + p("server.key") + " -out " +
                         p("server.csr")),
            0);
  // The address goes in subjectAltName, because TLS clients match an IP address against that
  // extension rather than the common name.
  testing::write_file(dir.path / "ext", "subjectAltName=IP:127.0.0.1\n");
  // The authority signs the server's request, and -CAcreateserial creates the serial file that
  // signing needs.
  ASSERT_EQ(testing::run("openssl x509 -req -in " + p("server.csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
                         " -CAcreateserial -days 1 -extfile " + p("ext") + " -out " + p("server.pem")),
            0);
}

TEST(UpdaterCheck, HttpsWithATestAuthority) {
  testing::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  make_test_certificates(dir);
  // A TLS server on loopback that presents the certificate the test authority signed.
  Loopback<httplib::SSLServer> server(p("server.pem").c_str(), p("server.key").c_str());
  server.server->Get("/m", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest("3.2.0"), "application/json");
  });
  server.start();

  auto trusted = inputs_for({server.url("/m")});
  trusted.extra_ca_file = p("ca.pem");
  auto offered = check_for_update(trusted, {});
  ASSERT_TRUE(offered) << offered.error().text();
  EXPECT_TRUE(*offered);

  // Without the authority the certificate is refused, and that is the check's error.
  auto refused = check_for_update(inputs_for({server.url("/m")}), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("error sending request"), std::string::npos) << refused.error().text();
}

TEST(UpdaterCheck, AManifestNestedTooDeepEndsTheCheck) {
  ManifestServer server;
  // 70000 "[" and 70000 "]" go far past the 128-level depth limit. The parse ends at the first
  // level too deep and reads no further.
  server.reply("/deep", R"({"version":"3.2.0","notes":)" + std::string(70000, '[') + std::string(70000, ']') + "}");
  auto result = check_for_update(inputs_for({server.url("/deep")}), {});
  ASSERT_FALSE(result);
  // `{"version":"3.2.0","notes":` is 27 bytes; level 129 opens 127 brackets later.
  EXPECT_EQ(result.error().text(),
            "error decoding response body: parse error at line 1, column 155: nesting deeper than 128 levels");
}

TEST(UpdaterCheck, RedirectsThatLeaveHttpsAreRefused) {
  testing::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  make_test_certificates(dir);
  ManifestServer plain;
  plain.reply("/m", manifest("3.2.0"));
  plain.reply("/setup.exe", "installer");
  Loopback<httplib::SSLServer> server(p("server.pem").c_str(), p("server.key").c_str());
  // This https endpoint sends a redirect to the plain http server.
  server.server->Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/m"));
  });
  server.server->Get("/download-to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/setup.exe"));
  });
  // A relative redirect stays on the same https server.
  server.server->Get("/to-https", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/m");
  });
  server.server->Get("/m", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest("3.2.0"), "application/json");
  });
  server.start();

  auto inputs = inputs_for({server.url("/to-http")});
  inputs.extra_ca_file = p("ca.pem");
  auto refused = check_for_update(inputs, {});
  ASSERT_FALSE(refused);
  // The error names both the URL that sent the redirect and its target.
  EXPECT_EQ(refused.error().text(), "refused a redirect from " + server.url("/to-http") + " to " + plain.url("/m") +
                                        ": an https request is only redirected to https");

  // The download goes through the same client.
  RequestSettings settings;
  settings.extra_ca_file = p("ca.pem");
  // http_get with no callbacks applies the same redirect rule to the download.
  auto download = http_get(server.url("/download-to-http"), settings, nullptr, nullptr);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().text(), "refused a redirect from " + server.url("/download-to-http") + " to " +
                                         plain.url("/setup.exe") + ": an https request is only redirected to https");
  {
    std::lock_guard lock(plain.mutex);
    // The refusal happens before the redirect is followed, so the plain server never saw a
    // request.
    EXPECT_TRUE(plain.seen.empty()) << "the plain server was never asked";
  }

  // Redirects that stay on https are followed as before.
  inputs.endpoints = {server.url("/to-https")};
  auto offered = check_for_update(inputs, {});
  ASSERT_TRUE(offered) << offered.error().text();
  EXPECT_TRUE(*offered);
}

TEST(UpdaterCheck, VersionEncodingAndEndpointFilling) {
  // '+' and every byte outside the plain ASCII set become %XX with upper-case hex, one per byte.
  EXPECT_EQ(encode_version("3.1.56+b1"), "3.1.56%2Bb1");
  EXPECT_EQ(encode_version("1.0.0-\x01\x7f\xc3\xa9"), "1.0.0-%01%7F%C3%A9");
  // Placeholders are replaced both as written and in percent-encoded form, here
  // "%7B%7Btarget%7D%7D".
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/x?v={{current_version}}&a={{arch}}", "1.0.0", "windows", "x86_64"),
            "https://h/windows/x?v=1.0.0&a=x86_64");
}


// The path of a request head ("GET /path HTTP/1.1").
std::string path_of(const std::string& request) {
  // Takes the text between the first and second spaces of the request line.
  auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Peers that lie about their bodies, or never end them, or never answer,
// played byte by byte.
struct HostileServer : RawHttpServer {
  // The Content-Length that /longer and /longer-chunked announce.
  static constexpr std::size_t announced = 1000;
  HostileServer()
      : RawHttpServer([](Connection& c) {
          const std::string path = path_of(c.request());
          const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
          if (path == "/endless") {
            // A chunked body that never ends.
            if (!c.send(ok + "Transfer-Encoding: chunked\r\n\r\n")) return;
            // 16 KiB chunks until the client stops reading.
            while (c.send(chunk(std::string(16384, 'x')))) {
            }
          } else if (path == "/refusal-endless") {
            // An error status with an endless body. The check must move on without reading it.
            if (!c.send("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
            while (c.send(chunk(std::string(16384, 'x')))) {
            }
          } else if (path == "/longer-chunked") {
            // A length named beside a chunked body, which then runs past it.
            if (!c.send(ok + "Content-Length: 1000\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
            // 4 × 500 = 2000 bytes against an announced 1000, followed by the final chunk.
            for (int i = 0; i < 4; i++) c.send(chunk(std::string(500, 'x')));
            c.send("0\r\n\r\n");
          } else if (path == "/longer") {
            // 2000 bytes after a length of 1000, then the connection is kept open.
            c.send(ok + "Content-Length: 1000\r\n\r\n" + std::string(2000, 'x'));
            c.hold();
          } else if (path == "/huge-announced") {
            c.send(ok + "Content-Length: 107374182400\r\n\r\n" + std::string(100, 'x'));
            c.hold();
          } else if (path == "/short-then-close") {
            // 100 of the 60000 announced bytes, and then the connection closes.
            c.send(ok + "Content-Length: 60000\r\n\r\n" + std::string(100, 'x'));
          } else if (path == "/short-then-silent") {
            c.send(ok + "Content-Length: 60000\r\n\r\n" + std::string(100, 'x'));
            c.hold();
          } else if (path == "/trickle") {
            // Never silent for long, but less than a byte a second.
            if (!c.send(ok + "Content-Length: 60000\r\n\r\n")) return;
            // One byte per 1500 ms. No pause reaches the 2 s stall limit set for this path, but
            // the rate stays under a byte a second.
            while (c.send("x") && c.wait(1500ms)) {
            }
          } else if (path == "/manifest-endless") {
            if (!c.send(ok + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
            if (!c.send(chunk(R"({"version":"3.2.0","notes":")"))) return;
            while (c.send(chunk(std::string(65536, 'n')))) {
            }
          } else if (path == "/manifest-announced") {
            // (4 << 20) + 1 = 4194305, one byte over 4 MiB. Only "{" is actually sent.
            c.send(ok + "Content-Length: " + std::to_string((4 << 20) + 1) + "\r\n\r\n{");
            c.hold();
          } else {
            // Serves /silent and any other path.
            c.hold();  // accepts, reads the request, never answers
          }
        }) {}
};

TEST(UpdaterTransfers, HostileBodiesFailClearlyAndKeepNothing) {
  HostileServer server;
  testing::MinisignKey key;
  // The signature covers all 2000 bytes that /longer sends, while the client keeps only the first
  // 1000.
  const std::string whole = std::string(2000, 'x');
  struct Case {
    const char* path;
    std::string error;  // the failure text, or its start where the client's own words follow
    // When exact is false, the error is matched only by its prefix.
    bool exact = true;
  };
  const auto reading = [&](const char* path) { return "error reading the response body for url (" + server.url(path) + "): "; };
  const Case cases[] = {
      {"/endless", "the update is larger than 64 KiB"},
      {"/longer-chunked", "the update server sent more than the 1000 bytes it announced"},
      // The library stops at the announced length itself: what was signed is not what came.
      {"/longer", "The signature verification failed"},
      {"/huge-announced", "the update is larger than 64 KiB"},
      {"/short-then-close", reading("/short-then-close"), false},
      {"/short-then-silent", reading("/short-then-silent") + "the update server sent nothing for 1 s"},
      {"/trickle", reading("/trickle") + "the update server sent less than a byte a second for 2 s"},
      {"/silent", "error sending request for url (" + server.url("/silent") + "): the update server sent nothing for 1 s"},
  };
  for (const auto& c : cases) {
    PendingUpdate update;
    update.download_url = server.url(c.path);
    update.pubkey = key.pubkey();
    update.signature = key.sign(whole);
    // 64 << 10 = 65536 bytes, the cap that the "64 KiB" texts refer to.
    update.max_installer_bytes = 64 << 10;
    // /trickle gets a 2 s stall limit so that its 1.5 s pauses stay under it, and only the rate
    // rule can end the transfer.
    update.request.stall_limit = std::string_view(c.path) == "/trickle" ? 2s : 1s;
    std::uint64_t received = 0;
    std::vector<std::string> events;
    // Adds up the chunkLength of every Progress event, to compare with the cap and the announced
    // length.
    auto bytes = download_update(update, {}, std::nullopt, [&](std::string event) {
      auto value = json::Json::parse(event);
      if (value["event"] == "Progress") received += value["data"]["chunkLength"].get<std::uint64_t>();
      events.push_back(std::move(event));
    });
    ASSERT_FALSE(bytes) << c.path;
    if (c.exact) EXPECT_EQ(bytes.error().text(), c.error) << c.path;
    else EXPECT_TRUE(bytes.error().text().starts_with(c.error)) << c.path << ": " << bytes.error().text();
    // Never more was taken in than the cap and the announcement allow.
    EXPECT_LE(received, 64u << 10) << c.path;
    // Neither /longer path may deliver more than the 1000 bytes announced.
    if (std::string_view(c.path).starts_with("/longer")) {
      EXPECT_LE(received, HostileServer::announced) << c.path;
    }
    if (std::string_view(c.path) == "/huge-announced") {
      EXPECT_TRUE(events.empty());
    }
  }

  // A manifest past its bound ends the check, announced or not; a refusal's
  // body, endless or not, is never read and the next endpoint answers.
  ManifestServer good;
  good.reply("/ok", manifest("3.2.0"));
  // Manifests are bounded at 4 MiB, whether the length is announced or the body is chunked.
  const std::pair<std::vector<std::string>, std::string> checks[] = {
      {{server.url("/manifest-endless"), good.url("/ok")}, "the update manifest is larger than 4 MiB"},
      {{server.url("/manifest-announced"), good.url("/ok")}, "the update manifest is larger than 4 MiB"},
      {{server.url("/refusal-endless"), good.url("/ok")}, "offered"},
  };
  for (const auto& [endpoints, outcome] : checks) {
    auto result = check_for_update(inputs_for(endpoints), {});
    EXPECT_EQ(!result ? result.error().text() : *result ? "offered" : "none", outcome) << endpoints[0];
  }
}

TEST(UpdaterTransfers, ACheckWithoutATimeLimitEndsAtTheStallLimitAndOneNoLongerWantedEndsAtOnce) {
  // Accepts connections and never answers.
  RawHttpServer silent(RawHttpServer::silent());
  ManifestServer good;
  good.reply("/ok", manifest("3.2.0"));
  UpdaterInputs in = inputs_for({silent.url("/m"), good.url("/ok")});
  // There is no time limit in these checks, so only the stall limit can end the wait.
  in.stall_limit = 500ms;
  // A stalled endpoint is one that did not answer: the next one is asked.
  auto result = check_for_update(in, {});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(*result);
  // With the silent endpoint alone, its stall becomes the check's error, and the error names the
  // 500 ms limit.
  in.endpoints = {silent.url("/m")};
  result = check_for_update(in, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "error sending request for url (" + silent.url("/m") + "): the update server sent nothing for 500 ms");

  // No one waits for the answer any more: the silent transfer ends long
  // before its stall limit, from the progress function, which runs while
  // nothing arrives.
  in.stall_limit = 10min;
  std::atomic<bool> gone = false;
  // accepted() counts the connections the silent server has taken. Once it reaches three, the
  // helper thread marks the caller as gone.
  std::thread leave([&] {
    while (silent.accepted() < 3) std::this_thread::sleep_for(10ms);
    gone = true;
  });
  // The stop token has no stop source, so the predicate is the only way to cancel. gone is atomic
  // because the helper thread writes it while the transfer reads it.
  result = check_for_update(in, {}, Cancellation(std::stop_token(), [&] { return gone.load(); }));
  leave.join();
  ASSERT_FALSE(result);
  // Cancellation has its own error text, which differs from the stall error above.
  EXPECT_EQ(result.error().text(), "the request for url (" + silent.url("/m") + ") was cancelled");
}

}  // namespace
}  // namespace sorvik::services::updater
