#include "sorvik/services/updater/check.hpp"
#include "sorvik/services/updater/download.hpp"
#include "sorvik/services/updater/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "sorvik/core/log.hpp"
#include "tests/services/updater_fixture.hpp"

namespace sorvik::services::updater {
namespace {

using testing::Loopback;

// A manifest server whose replies tests set per path; it keeps what it was asked.
struct ManifestServer : Loopback<> {
  struct Seen {
    std::string path, accept, custom, user_agent;
  };
  std::mutex mutex;
  std::map<std::string, std::pair<int, std::string>> replies;  // path -> status, body
  std::vector<Seen> seen;

  ManifestServer() {
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::lock_guard lock(mutex);
      // The target as sent, before the server decodes it.
      std::string path = request.target.substr(0, request.target.find('?'));
      seen.push_back({path, request.get_header_value("Accept"), request.get_header_value("X-Custom"),
                      request.get_header_value("User-Agent")});
      if (path == "/cut") {
        // Promises 4096 bytes, sends a few, then drops the connection.
        response.set_content_provider(4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write(R"({"version":)", 11);
          return false;
        });
        return;
      }
      auto it = replies.find(path);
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
    server->stop();
    if (thread.joinable()) thread.join();
  }
  void reply(std::string path, std::string body, int status = 200) {
    std::lock_guard lock(mutex);
    replies[std::move(path)] = {status, std::move(body)};
  }
};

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

std::string manifest(std::string version, std::string extra = {}) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2024-01-01T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://dl.example/q.exe","signature":"sig"}})" +
         extra + "}";
}

TEST(UpdaterCheck, PlaceholdersVersionEncodingAndHeaders) {
  ManifestServer server;
  server.reply("/u/windows/x86_64/3.1.56", manifest("3.2.0"));
  server.reply("/u/win-nsis/x86_64/3.1.56%2Bb1", R"({"version":"3.2.0","platforms":{"win-nsis":{"url":"https://dl.example/n.exe","signature":"s2"}}})");
  const std::string endpoint = server.url("/u/{{target}}/{{arch}}/{{current_version}}");

  auto plain = check_for_update(inputs_for({endpoint}), {});
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_TRUE(*plain);
  EXPECT_EQ((*plain)->download_url, "https://dl.example/q.exe");
  EXPECT_EQ((*plain)->manifest_key, "windows-x86_64");
  EXPECT_EQ((*plain)->target, "windows");

  UpdateCheckOptions options;
  options.target = "win-nsis";
  options.headers = {{"X-Custom", "1"}, {"accept", "application/x-manifest"}};
  auto targeted = check_for_update(inputs_for({endpoint}, "3.1.56+b1"), options);
  ASSERT_TRUE(targeted) << targeted.error().text();
  ASSERT_TRUE(*targeted);
  EXPECT_EQ((*targeted)->download_url, "https://dl.example/n.exe");
  EXPECT_EQ((*targeted)->signature, "s2");
  EXPECT_EQ((*targeted)->current_version, "3.1.56+b1");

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
  server.reply("/empty", "", 204);
  server.reply("/broken", "", 500);
  server.reply("/text", "not json at all");
  server.reply("/nul", manifest("3.2.0") + std::string("\0{}", 3));  // a NUL ends no JSON text
  server.reply("/bad-manifest", R"({"notes":"no version"})");
  const std::string refused = "http://127.0.0.1:1/unreachable";  // nothing listens on port 1
  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    std::string outcome;  // "offered", "none" or the error text (prefix)
    std::size_t requests;
  };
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
  UpdaterInputs in = inputs_for({server.url("/u/{{target}}/{{arch}}")});
  in.os = "linux";
  auto offered = check_for_update(in, {});
  ASSERT_TRUE(offered) << offered.error().text();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->manifest_key, "linux-x86_64");
  EXPECT_EQ((*offered)->download_url, "https://dl.example/q.tar.gz");
  EXPECT_EQ((*offered)->signature, "l");

  server.reply("/w/linux/x86_64", manifest("3.2.0"));  // only a Windows build
  in.endpoints = {server.url("/w/{{target}}/{{arch}}")};
  auto missing = check_for_update(in, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the platform `linux-x86_64` was not found on the response `platforms` object");
}

TEST(UpdaterDownload, StatusesAndTheirTexts) {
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
  update.download_url = server.url("/cut");
  std::vector<std::string> events;
  auto bytes = download_update(update, {}, std::nullopt, [&](std::string event) { events.push_back(event); });
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().text().starts_with("error reading the response body for url (" + update.download_url + ")"))
      << bytes.error().text();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), started_event(4096));
  EXPECT_NE(events.back(), finished_event());
}

TEST(UpdaterCheck, TimeLimitEndsARequest) {
  ManifestServer server;
  server.reply("/slow", manifest("3.2.0"));
  server.reply("/ok", manifest("3.2.1"));
  UpdateCheckOptions options;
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
  const Case cases[] = {
      {"3.1.56", false, {}},          {"3.1.56", true, {}},
      {"3.1.55", false, {}},          {"3.1.55", true, "3.1.55"},
      {"3.1.57-beta.1", false, "3.1.57-beta.1"}, {"v3.2.0", false, "3.2.0"},
      {"vv3.2.0", false, "3.2.0"},    {"3.1.56+other", true, "3.1.56+other"},
      {"3.1.56+other", false, "3.1.56+other"},  // build metadata is the last tie-break
  };
  for (const auto& c : cases) {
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
    if (c.outcome == "<parser>") EXPECT_FALSE(result) << c.what;
    else EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
  }
}

TEST(UpdaterCheck, MetadataForThePage) {
  ManifestServer server;
  const std::string body = manifest("v3.2.0", R"(,"extra":[1,2])");
  server.reply("/m", body);
  auto result = check_for_update(inputs_for({server.url("/m")}), {});
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(update_metadata(7, **result).dump(),
            R"({"rid":7,"currentVersion":"3.1.56","version":"3.2.0","date":"2024-01-01T10:00:00Z","body":"n","rawJson":)" +
                json::Json::parse(body).dump() + "}");
}

TEST(UpdaterCheck, BadOptions) {
  ManifestServer server;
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
  std::lock_guard lock(server.mutex);
  EXPECT_TRUE(server.seen.empty());
}

TEST(UpdaterCheck, AClientThatCannotBeSetUpEndsTheCheck) {
  ManifestServer server;
  server.reply("/second", manifest("3.2.0"));
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1:9/", "failed to set up the proxy ftp://127.0.0.1:9/: the scheme `ftp` is not one of `http`, "
                             "`https`, `socks4`, `socks4a`, `socks5` and `socks5h`"},
      {"socks5://", "failed to set up the proxy socks5://: it names no host"},
  };
  for (const auto& [proxy, text] : cases) {
    std::vector<std::string> records;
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
  EXPECT_TRUE(server.seen.empty());
}

TEST(UpdaterCheck, ProxyCarriesTheRequest) {
  // The proxy sees the absolute target and answers for it.
  Loopback<> proxy;
  std::string asked;
  proxy.server->Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    asked = request.target;
    response.set_content(manifest("3.2.0"), "application/json");
  });
  proxy.start();
  UpdateCheckOptions options;
  options.proxy = proxy.url("/");
  auto result = check_for_update(inputs_for({"http://updates.quorvanta.example/update-metadata.json"}), options);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(*result);
  EXPECT_EQ(asked, "http://updates.quorvanta.example/update-metadata.json");
}

// A test authority and a server certificate for 127.0.0.1 it signed, made
// with the openssl tool in `dir`: ca.pem, server.pem, server.key.
void make_test_certificates(const testing::TempDir& dir) {
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  ASSERT_EQ(testing::run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca -keyout " + p("ca.key") +
                         " -out " + p("ca.pem") + " -addext basicConstraints=critical,CA:TRUE"),
            0);
  ASSERT_EQ(testing::run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + p("server.key") + " -out " +
                         p("server.csr")),
            0);
  testing::write_file(dir.path / "ext", "subjectAltName=IP:127.0.0.1\n");
  ASSERT_EQ(testing::run("openssl x509 -req -in " + p("server.csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
                         " -CAcreateserial -days 1 -extfile " + p("ext") + " -out " + p("server.pem")),
            0);
}

TEST(UpdaterCheck, HttpsWithATestAuthority) {
  testing::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path / name).string(); };
  make_test_certificates(dir);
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
  server.server->Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/m"));
  });
  server.server->Get("/download-to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/setup.exe"));
  });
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
  EXPECT_EQ(refused.error().text(), "refused a redirect from " + server.url("/to-http") + " to " + plain.url("/m") +
                                        ": an https request is only redirected to https");

  // The download goes through the same client.
  RequestSettings settings;
  settings.extra_ca_file = p("ca.pem");
  auto download = http_get(server.url("/download-to-http"), settings, nullptr, nullptr);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().text(), "refused a redirect from " + server.url("/download-to-http") + " to " +
                                         plain.url("/setup.exe") + ": an https request is only redirected to https");
  {
    std::lock_guard lock(plain.mutex);
    EXPECT_TRUE(plain.seen.empty()) << "the plain server was never asked";
  }

  // Redirects that stay on https are followed as before.
  inputs.endpoints = {server.url("/to-https")};
  auto offered = check_for_update(inputs, {});
  ASSERT_TRUE(offered) << offered.error().text();
  EXPECT_TRUE(*offered);
}

TEST(UpdaterCheck, VersionEncodingAndEndpointFilling) {
  EXPECT_EQ(encode_version("3.1.56+b1"), "3.1.56%2Bb1");
  EXPECT_EQ(encode_version("1.0.0-\x01\x7f\xc3\xa9"), "1.0.0-%01%7F%C3%A9");
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/x?v={{current_version}}&a={{arch}}", "1.0.0", "windows", "x86_64"),
            "https://h/windows/x?v=1.0.0&a=x86_64");
}

}  // namespace
}  // namespace sorvik::services::updater
