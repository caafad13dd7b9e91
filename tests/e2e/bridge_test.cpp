// The command bridge end to end: the framework on the GTK backend, a fixture
// page of the packed client in the app scheme, and a small test service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/ipc/request.hpp"
#include "tests/support/main_page.hpp"

namespace sorvik::e2e {
namespace {

// "plugin:probe|value" answers with a value built from its argument; every
// call is counted, so a test can tell that a command never ran.
class ProbeService final : public Plugin {
 public:
  explicit ProbeService(int& calls) : calls_(calls) {}
  std::string_view name() const override { return "probe"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command != "value" && call.command != "refused") return false;
    ++calls_;
    auto text = call.args.required("text", json::read_string);
    if (!text) call.reject(text.error().text());
    else call.resolve_ok(nlohmann::ordered_json{{"echo", *text}, {"n", 42}});
    return true;
  }

 private:
  int& calls_;
};

class Bridge : public ::testing::Test {
 protected:
  // Builds the application, opens the fixture page and runs `body` on the loop
  // once the page has loaded; then exits with code 0.
  void run(std::function<void(App&, WebKitWebView*)> body) {
    AppBuilder builder = new_app_builder();
    add_plugin(builder, std::make_unique<ProbeService>(calls));
    // As the client does: the main window hides instead of closing.
    add_window_event_listener(builder, [this](Window& window, const WindowEvent& event) {
      if (auto* close = std::get_if<window_event::CloseRequested>(&event); close && window.label() == "main") {
        ++close_requests;
        close->prevent_close();
        (void)window.hide();
      }
    });
    auto checked = [body = std::move(body)](App& app, WebKitWebView* view) {
      EXPECT_STREQ(webkit_web_view_get_uri(view), "sorvik://localhost/e2e/index.html");
      body(app, view);
    };
    // "refused" is left out on purpose; "missing" has a grant but no service, so
    // the page hears "Command <name> not found" with the bare command name.
    auto context = test_page_context(
        {.commands = {"plugin:probe|value", "plugin:missing|thing"}, .windows = {"main", "second"}, .title = "Bridge fixture"});
    EXPECT_EQ(run_on_main_page(backend, std::move(builder), std::move(context), checked), "");
  }

  TestBackend backend;
  int calls = 0;
  int close_requests = 0;
};

TEST_F(Bridge, InvokeOverTheIpcSchemeResolvesRefusesAndReportsUnknownServices) {
  run([&](App&, WebKitWebView* view) {
    struct Case {
      std::string command, args, expected;
    };
    Case cases[] = {
        {"plugin:probe|value", "{text: 'hi \u00e9'}", "ok {\"echo\":\"hi \u00e9\",\"n\":42}"},
        {"plugin:probe|value", "{}", "error invalid args `text` for command `value`: command value missing required key text"},
        {"plugin:probe|refused", "{text: 'x'}", "error Command plugin:probe|refused not allowed by ACL"},
        {"plugin:missing|thing", "{}", "error Command thing not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_invoke(view, c.command, c.args), c.expected) << c.command << " " << c.args;
    EXPECT_GT(backend.ipc_scheme_requests, 0);
    EXPECT_EQ(page_eval(view, "return window.__warnings;"), "[]");
  });
  EXPECT_EQ(calls, 2) << "the refused command never reaches its service";
}

TEST_F(Bridge, FailingIpcSchemeWarnsOnceAndFallsBackToTheMessagePort) {
  run([&](App&, WebKitWebView* view) {
    backend.fail_ipc_scheme = true;
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'first'}"), "ok {\"echo\":\"first\",\"n\":42}");
    int scheme_requests = backend.ipc_scheme_requests;
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'second'}"), "ok {\"echo\":\"second\",\"n\":42}");
    EXPECT_EQ(page_invoke(view, "plugin:probe|refused", "{text: 'x'}"), "error Command plugin:probe|refused not allowed by ACL");
    EXPECT_EQ(backend.ipc_scheme_requests, scheme_requests) << "later calls go straight to the port";
    auto warnings = page_eval(view, "return window.__warnings;");
    ASSERT_TRUE(warnings);
    auto list = nlohmann::json::parse(*warnings);
    ASSERT_EQ(list.size(), 1u) << *warnings;
    EXPECT_TRUE(list[0].get<std::string>().starts_with(
        "IPC custom protocol failed, Sorvik will now use the postMessage interface instead"));
  });
  EXPECT_EQ(calls, 2);
}

// Over the message port each answer carries its callback id with the JSON
// text (joined to a small one, beside a large one): every id (the 64 in
// flight make one above 2^31 all but certain) finds its own command, and
// replies small and of a mebibyte, with line breaks, quotes and non-ASCII
// text, arrive whole.
TEST_F(Bridge, MessagePortAnswersReachTheirOwnCommandsWhole) {
  run([&](App&, WebKitWebView* view) {
    backend.fail_ipc_scheme = true;
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'first'}"), "ok {\"echo\":\"first\",\"n\":42}");
    auto outcome = page_eval(view, R"js(
      const invoke = window.__SORVIK_INTERNALS__.invoke;
      const odd = '\n"\u00e9\\';
      const echoes = await Promise.all(Array.from({ length: 64 }, (_, i) => invoke('plugin:probe|value', { text: 't' + i + odd })));
      const big = 'x'.repeat(1 << 20) + odd;
      const large = await invoke('plugin:probe|value', { text: big });
      return [echoes.every((value, i) => value.echo === 't' + i + odd && value.n === 42), large.echo === big, large.n];
    )js", 60);
    EXPECT_EQ(outcome, "[true,true,42]");
  });
  EXPECT_EQ(calls, 66);
}

TEST_F(Bridge, RequestWithAWrongInvokeKeyGetsNoReply) {
  run([&](App&, WebKitWebView* view) {
    // Straight to the scheme, as the page script would send it but for the key.
    auto answer = page_eval(view,
                            "const settled = fetch('ipc://localhost/' + encodeURIComponent('plugin:probe|value'), {"
                            " method: 'POST', body: JSON.stringify({text: 'x'}), headers: {"
                            " 'Content-Type': 'application/json', 'Sorvik-Callback': '1', 'Sorvik-Error': '2',"
                            " 'Sorvik-Invoke-Key': 'not-the-key'}}).then(r => 'replied ' + r.status, e => 'failed ' + e);"
                            "const quiet = new Promise(done => setTimeout(() => done('no reply'), 1500));"
                            "return await Promise.race([settled, quiet]);");
    EXPECT_EQ(answer, "\"no reply\"");
    // The bridge still works for the page's own calls.
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'after'}"), "ok {\"echo\":\"after\",\"n\":42}");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_NE(backend.recorder().captured_stderr().find("refused a command request with a wrong __SORVIK_INVOKE_KEY__"),
            std::string::npos);
}

// What a frame tries: the bridge's globals, the host's message handler with a
// forged message, and the ipc scheme with a guessed key. It reports to the
// top page with an ordinary cross-document message.
constexpr char frame_probe[] = R"js(
(async () => {
  const report = {};
  report.internals = typeof window.__SORVIK_INTERNALS__;
  report.port = typeof window.ipc;
  report.webkit = typeof window.webkit;
  const forged = JSON.stringify({cmd: 'plugin:probe|value', callback: 1, error: 2, payload: {text: 'frame'},
                                  __SORVIK_INVOKE_KEY__: 'guess'});
  try { window.webkit.messageHandlers.ipc.postMessage(forged); report.handler = 'posted'; }
  catch (e) { report.handler = 'unreachable'; }
  try { window.__SORVIK_INTERNALS__.invoke('plugin:probe|value', {text: 'frame'}); report.invoke = 'called'; }
  catch (e) { report.invoke = 'unreachable'; }
  const sent = fetch('ipc://localhost/plugin%3Aprobe%7Cvalue', {method: 'POST', body: '{"text":"frame"}',
    headers: {'Content-Type': 'application/json', 'Sorvik-Callback': '1', 'Sorvik-Error': '2',
              'Sorvik-Invoke-Key': 'guess'}}).then(r => 'status ' + r.status, () => 'failed');
  report.fetch = await Promise.race([sent, new Promise(done => setTimeout(() => done('no reply'), 1000))]);
  parent.postMessage({frame: window.name, report}, '*');
})();
)js";

TEST_F(Bridge, FramesGetNoBridgeAndRunNoCommandWhileTheTopPageKeepsIt) {
  httplib::Server server;
  const std::string probe_page = std::string("<!DOCTYPE html><script>") + frame_probe + "</script>";
  server.Get("/frame", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(probe_page, "text/html");
  });
  server.Get("/locked", [&](const httplib::Request&, httplib::Response& response) {
    // Its own fetches blocked: the old scripts fell back to the message port.
    response.set_header("Content-Security-Policy", "connect-src 'none'");
    response.set_content(probe_page, "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  run([&](App&, WebKitWebView* view) {
    auto reports = page_eval(view, R"js(
      const reports = {};
      const all = new Promise(done => window.addEventListener('message', (event) => {
        reports[event.data.frame] = event.data.report;
        if (Object.keys(reports).length === 3) done();
      }));
      const add = (name, set) => { const frame = document.createElement('iframe'); frame.name = name; set(frame);
                                   document.body.appendChild(frame); };
      add('cross-origin', f => { f.src = ')js" + origin + R"js(/frame'; });
      add('connect-src none', f => { f.src = ')js" + origin + R"js(/locked'; });
      add('sandboxed', f => { f.sandbox = 'allow-scripts'; f.srcdoc = )js" +
                                           nlohmann::json(probe_page).dump() + R"js(; });
      await all;
      return reports;)js");
    ASSERT_TRUE(reports);
    auto parsed = nlohmann::json::parse(*reports, nullptr, false);
    ASSERT_EQ(parsed.size(), 3u) << *reports;
    for (const auto& [frame, report] : parsed.items()) {
      SCOPED_TRACE(frame + ": " + report.dump());
      EXPECT_EQ(report["internals"], "undefined");
      EXPECT_EQ(report["port"], "undefined");
      EXPECT_EQ(report["webkit"], "undefined");
      EXPECT_EQ(report["handler"], "unreachable");
      EXPECT_EQ(report["invoke"], "unreachable");
      EXPECT_NE(report["fetch"], "status 200");
    }
    EXPECT_EQ(parsed["connect-src none"]["fetch"], "failed");
    pump_for(0.5);
    EXPECT_EQ(calls, 0) << "no frame ran a command";

    // The top page's calls work on both routes.
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'top'}"), "ok {\"echo\":\"top\",\"n\":42}");
    backend.fail_ipc_scheme = true;
    EXPECT_EQ(page_invoke(view, "plugin:probe|value", "{text: 'port'}"), "ok {\"echo\":\"port\",\"n\":42}");
  });
  EXPECT_EQ(calls, 2);
  server.stop();
  serving.join();
}

TEST_F(Bridge, CloseRequestHidesTheMainWindowAndRestoreShowsTheSamePage) {
  run([&](App& app, WebKitWebView* view) {
    Window* main = app.get_window("main");
    GtkWidget* widget = GTK_WIDGET(backend.gtk().native_window(main->id()));
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(widget); }));
    ASSERT_EQ(page_eval(view, "window.__marker = 'still here'; return 1;"), "1");
    std::size_t documents = backend.documents.size();

    ASSERT_TRUE(main->close());
    ASSERT_TRUE(wait_for([&] { return close_requests == 1; }));
    EXPECT_FALSE(gtk_widget_get_visible(widget));
    EXPECT_EQ(app.get_window("main"), main) << "the window is kept";

    ASSERT_TRUE(main->unminimize());
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->set_focus());
    EXPECT_TRUE(gtk_widget_get_visible(widget));
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(widget); }));
    EXPECT_EQ(page_eval(view, "return window.__marker;"), "\"still here\"");
    EXPECT_EQ(backend.documents.size(), documents) << "no reload";
  });
}

// A second page of the fixture in a window of its own, loaded.
WebKitWebView* open_second(App& app, TestBackend& backend) {
  config::WindowSettings second;
  second.label = "second";
  second.url = {config::WebviewUrl::Kind::App, test_page};
  auto made = app.create_window(second);
  EXPECT_TRUE(made) << (made ? "" : made.error().text());
  std::string error;
  WebKitWebView* view = made ? loaded_page(app, backend, error, "second") : nullptr;
  EXPECT_EQ(error, "");
  return view;
}

TEST_F(Bridge, AWrongKeyRequestWithALargeBodyIsNeverAnsweredWhileAnotherPageIsAnswered) {
  run([&](App& app, WebKitWebView* view) {
    WebKitWebView* second = open_second(app, backend);
    ASSERT_NE(second, nullptr);
    auto started = page_eval(view,
                             "window.__wrong = 'pending';"
                             "fetch('ipc://localhost/' + encodeURIComponent('plugin:probe|value'), {"
                             " method: 'POST', body: new Uint8Array(64 * 1024 * 1024), headers: {"
                             " 'Content-Type': 'application/json', 'Sorvik-Callback': '1', 'Sorvik-Error': '2',"
                             " 'Sorvik-Invoke-Key': 'not-the-key'}}).then(r => window.__wrong = 'replied ' + r.status,"
                             " e => window.__wrong = 'failed ' + e);"
                             "return 'sent';");
    EXPECT_EQ(started, "\"sent\"");
    // Meanwhile the other page's call is answered.
    EXPECT_EQ(page_invoke(second, "plugin:probe|value", "{text: 'meanwhile'}"), "ok {\"echo\":\"meanwhile\",\"n\":42}");
    EXPECT_EQ(page_eval(view, "return await new Promise(done => setTimeout(() => done(window.__wrong), 1500));"),
              "\"pending\"");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_NE(backend.recorder().captured_stderr().find("refused a command request with a wrong __SORVIK_INVOKE_KEY__"),
            std::string::npos);
}

TEST_F(Bridge, AFloodOfUnparsablePostsIsLoggedInFewScriptsBeforeTheNextCallIsAnswered) {
  constexpr int posts = 3000;
  run([&](App&, WebKitWebView* view) {
    backend.fail_ipc_scheme = true;  // the call after the flood takes the same route
    const int evaluated = backend.evaluations;
    auto answer = page_eval(view,
                            "window.__log = [];"
                            "console.error = (...args) => window.__log.push(args.map(String).join(' '));"
                            "for (let i = 0; i < " + std::to_string(posts) + "; i++) window.ipc.postMessage('{' + i);"
                            "const value = await window.__SORVIK_INTERNALS__.invoke('plugin:probe|value', {text: 'after'});"
                            "window.__log.push('answered ' + JSON.stringify(value));"
                            "return 'done';");
    EXPECT_EQ(answer, "\"done\"");
    auto log = page_eval(view, "return window.__log;");
    ASSERT_TRUE(log);
    auto lines = nlohmann::json::parse(*log);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(posts) + 1);
    const auto document = *url::parse_url("sorvik://localhost/e2e/index.html");
    for (int i = 0; i < posts; ++i) {
      auto read = ipc::read_posted_message("{" + std::to_string(i), document);
      ASSERT_FALSE(read);
      ASSERT_EQ(lines[i], read.error().text()) << i;
    }
    EXPECT_EQ(lines.back(), "answered {\"echo\":\"after\",\"n\":42}");
    EXPECT_GE(backend.posted_messages, posts);
    EXPECT_LT(backend.evaluations - evaluated, posts / 10) << "the errors are gathered, not evaluated one by one";
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sorvik::e2e
