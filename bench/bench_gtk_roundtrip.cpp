// The client's framework on the desktop backend with a real page: start-up to
// ready (window created, page loaded, tray built), and 1,000 sequential
// invokes of a trivial command over each route. WebKit rounds the page's
// clock to whole milliseconds, so per-call times are the intervals between
// consecutive arrivals of the command on the native side; the page's total
// over the count is reported beside them as a check.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/e2e/framework_harness.hpp"

namespace {

using namespace sorvik;
using Clock = std::chrono::steady_clock;

class NopService final : public Plugin {
 public:
  std::vector<Clock::time_point> arrivals;
  std::string_view name() const override { return "bench"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command != "nop") return false;
    arrivals.push_back(Clock::now());
    call.resolve_ok(nullptr);
    return true;
  }
};

ApplicationContext bench_context() {
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "e2e/index.html"};
  main.title = "Bridge benchmark";
  context.config.windows.push_back(main);
  std::vector<std::string_view> windows{"main"};
  acl::ResolvedAccessTable table;
  table.allowed_commands["plugin:bench|nop"].push_back(*acl::make_grant(acl::ExecutionContext::local(), windows));
  context.access_authority = *acl::AccessAuthority::create({}, std::move(table));
  context.asset_provider = quorvanta::make_asset_provider();
  static const std::vector<std::uint8_t> icon(32 * 32 * 4, 0xff);
  context.default_window_icon = Image{32, 32, icon, {}};
  return context;
}

// Builds and runs one application; `body` runs on the loop once the page has
// loaded and the tray is built, with the time that took.
bool run_app_with(std::function<void(App&, WebKitWebView*, NopService&, e2e::TestBackend&, double)> body) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  e2e::TestBackend backend;
  auto service = std::make_unique<NopService>();
  NopService& nop = *service;
  auto started = Clock::now();
  AppBuilder builder = new_app_builder();
  add_plugin(builder, std::move(service));
  bool ran = false;
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    Window* main = app.get_window("main");
    if (!main) return fail("no main window");
    WebKitWebView* view = backend.gtk().web_view(main->id());
    platform::TraySpec tray{.id = "main-tray", .icon = app.default_window_icon(), .tooltip = "Quorvanta"};
    if (auto made = backend.create_tray(tray); !made) return std::unexpected(made.error());
    if (!e2e::wait_for([&] { return !webkit_web_view_is_loading(view); })) return fail("page did not load");
    double startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    body(app, view, nop, backend, startup_ms);
    ran = true;
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), bench_context(), backend);
  if (!app) return false;
  run_app(**app, [](App&, const RunEvent&) {});
  return ran;
}

void BM_StartupToReady(benchmark::State& state) {
  for (auto _ : state) {
    double startup = 0;
    if (!run_app_with([&](App&, WebKitWebView*, NopService&, e2e::TestBackend&, double ms) { startup = ms; })) {
      state.SkipWithError("no display or the application did not start");
      return;
    }
    state.SetIterationTime(startup / 1000);
  }
}
BENCHMARK(BM_StartupToReady)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr int calls = 1000;

// Arg 0: the ipc scheme; arg 1: the message-port fallback.
void BM_InvokeRoundTrip(benchmark::State& state) {
  bool fallback = state.range(0) == 1;
  for (auto _ : state) {
    double median = 0, p90 = 0, page_average = 0, scheme_requests = 0;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService& nop, e2e::TestBackend& backend, double) {
      backend.fail_ipc_scheme = fallback;
      const std::string loop =
          "const call = () => window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {});"
          "for (let i = 0; i < 100; i++) await call();"  // warm-up, and the route switch
          "const start = performance.now();"
          "for (let i = 0; i < " + std::to_string(calls) + "; i++) await call();"
          "return performance.now() - start;";
      auto total = e2e::page_eval(view, loop, 120);
      if (!total || nop.arrivals.size() < calls + 1) return;
      std::vector<double> gaps;
      for (std::size_t i = nop.arrivals.size() - calls; i < nop.arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::micro>(nop.arrivals[i] - nop.arrivals[i - 1]).count());
      std::sort(gaps.begin(), gaps.end());
      median = gaps[gaps.size() / 2];
      p90 = gaps[gaps.size() * 9 / 10];
      page_average = std::stod(*total) * 1000 / calls;
      // Preflights included: how many ipc-scheme loads one call costs.
      scheme_requests = static_cast<double>(backend.ipc_scheme_requests) / static_cast<double>(nop.arrivals.size());
    });
    if (!ok || median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    state.SetIterationTime(median / 1e6);
    state.counters["median_us"] = median;
    state.counters["p90_us"] = p90;
    state.counters["page_avg_us"] = page_average;
    state.counters["scheme_loads_per_call"] = scheme_requests;
  }
}
BENCHMARK(BM_InvokeRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The floor on this engine and machine: a bare message handler that answers
// each posted text with one evaluated script, no framework in between.
void BM_MinimalMessageHandlerRoundTrip(benchmark::State& state) {
  struct Sink final : platform::EventSink {
    platform::gtk::GtkBackend* backend = nullptr;
    std::vector<Clock::time_point> arrivals;
    std::function<void()> body;
    void on_loop_ready() override {
      body();
      (void)backend->request_exit(0);
    }
    void on_scheme_request(platform::WindowId, const std::string&, platform::HttpRequest,
                           platform::SchemeResponder respond) override {
      platform::HttpResponse page;
      page.headers = {{"Content-Type", "text/html"}};
      page.body = "<!DOCTYPE html><title>floor</title>";
      respond(std::move(page));
    }
    void on_posted_message(platform::WindowId window, std::string, std::string) override {
      arrivals.push_back(Clock::now());
      (void)backend->evaluate_script(window, "window.__answer()");
    }
  };
  for (auto _ : state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      state.SkipWithError("no display");
      return;
    }
    auto owned = platform::make_gtk_backend();
    auto& backend = static_cast<platform::gtk::GtkBackend&>(*owned);
    Sink sink;
    sink.backend = &backend;
    double median = 0, p90 = 0;
    sink.body = [&] {
      platform::WindowCreateRequest request;
      request.settings.label = "main";
      request.url = "sorvik://localhost/floor.html";
      auto id = backend.create_window(request);
      if (!id) return;
      WebKitWebView* view = backend.web_view(*id);
      if (!e2e::wait_for([&] { return !webkit_web_view_is_loading(view); })) return;
      const std::string loop =
          "const call = () => new Promise(done => { window.__answer = done;"
          " window.webkit.messageHandlers.ipc.postMessage('x'); });"
          "for (let i = 0; i < " + std::to_string(calls + 100) + "; i++) await call(); return 1;";
      if (!e2e::page_eval(view, loop, 120) || sink.arrivals.size() < calls + 1) return;
      std::vector<double> gaps;
      for (std::size_t i = sink.arrivals.size() - calls; i < sink.arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::micro>(sink.arrivals[i] - sink.arrivals[i - 1]).count());
      std::sort(gaps.begin(), gaps.end());
      median = gaps[gaps.size() / 2];
      p90 = gaps[gaps.size() * 9 / 10];
    };
    if (!backend.create_event_loop() || !backend.create_webview_runtime()) {
      state.SkipWithError("the desktop backend did not start");
      return;
    }
    backend.run(sink);
    if (median == 0) {
      state.SkipWithError("the page did not finish");
      return;
    }
    state.SetIterationTime(median / 1e6);
    state.counters["median_us"] = median;
    state.counters["p90_us"] = p90;
  }
}
BENCHMARK(BM_MinimalMessageHandlerRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
