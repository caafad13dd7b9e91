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
#include <optional>
#include <vector>

#include "bench/comparison.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "tests/support/main_page.hpp"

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
  auto ready = [&](App& app, WebKitWebView* view) {
    platform::TraySpec tray{.id = "main-tray", .icon = app.default_window_icon(), .tooltip = "Quorvanta"};
    if (!backend.create_tray(tray)) return;
    double startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    body(app, view, nop, backend, startup_ms);
    ran = true;
  };
  auto context = e2e::test_page_context({.commands = {"plugin:bench|nop", "plugin:event|listen"},
                                         .title = "Bridge benchmark",
                                         .window_icon = true});
  return e2e::run_on_main_page(backend, std::move(builder), std::move(context), ready).empty() && ran;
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

// Medians and 90th percentiles of the gaps between the last `calls` arrivals.
struct Gaps {
  double median = 0, p90 = 0;
};
Gaps gaps_of(const std::vector<Clock::time_point>& arrivals) {
  Gaps out;
  if (arrivals.size() < calls + 1) return out;
  std::vector<double> gaps;
  for (std::size_t i = arrivals.size() - calls; i < arrivals.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  out.median = gaps[gaps.size() / 2];
  out.p90 = gaps[gaps.size() * 9 / 10];
  return out;
}

void report(benchmark::State& state, const Gaps& gaps) {
  state.SetIterationTime(gaps.median / 1e6);
  state.counters["median_us"] = gaps.median;
  state.counters["p90_us"] = gaps.p90;
}

// Event delivery to a listening page: the native side emits, the page's
// handler runs and acknowledges on a message handler of its own, whose
// arrival emits the next event.
void BM_EventDelivery(benchmark::State& state) {
  for (auto _ : state) {
    Gaps gaps;
    bool ok = run_app_with([&](App& app, WebKitWebView* view, NopService&, e2e::TestBackend&, double) {
      struct Ack {
        App* app;
        std::vector<Clock::time_point> arrivals;
      } ack{&app, {}};
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler(content, "benchack");
      gulong handler = g_signal_connect(content, "script-message-received::benchack",
                                        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                                          auto* ack = static_cast<Ack*>(data);
                                          ack->arrivals.push_back(Clock::now());
                                          (void)ack->app->page_listeners().emit_event("bench-tick", nullptr);
                                        }),
                                        &ack);
      const std::string loop =
          "const internals = window.__SORVIK_INTERNALS__;"
          "let heard = 0; let done;"
          "const finished = new Promise(resolve => { done = resolve; });"
          "const handler = internals.transformCallback(() => {"
          "  heard++; window.webkit.messageHandlers.benchack.postMessage(heard);"
          "  if (heard === " + std::to_string(calls + 100) + ") done(heard); });"
          "await internals.invoke('plugin:event|listen', {event: 'bench-tick', target: {kind: 'Any'}, handler});"
          "window.webkit.messageHandlers.benchack.postMessage(0);"
          "return await finished;";
      auto total = e2e::page_eval(view, loop, 120);
      g_signal_handler_disconnect(content, handler);
      webkit_user_content_manager_unregister_script_message_handler(content, "benchack");
      if (total) gaps = gaps_of(ack.arrivals);
    });
    if (!ok || gaps.median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    report(state, gaps);
  }
}
BENCHMARK(BM_EventDelivery)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The floors on this engine and machine: the bare engine with no framework in
// between, one page, and the native side answering at once.
struct FloorSink final : platform::EventSink {
  platform::gtk::GtkBackend* backend = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<Clock::time_point> arrivals;
  std::function<void()> body;
  void on_loop_ready() override {
    body();
    (void)backend->request_exit(0);
  }
  void on_scheme_request(platform::WindowId, const std::string& scheme, platform::HttpRequest,
                         platform::SchemeResponder respond) override {
    platform::HttpResponse reply;
    if (scheme == "ipc") {
      // A plain answer the page may read across origins.
      arrivals.push_back(Clock::now());
      reply.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
      reply.body = "null";
    } else {
      reply.headers = {{"Content-Type", "text/html"}};
      reply.body = "<!DOCTYPE html><title>floor</title>";
    }
    respond(std::move(reply));
  }
};

// The bare message handler of the floor page, in the page's own world.
void on_floor_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* sink = static_cast<FloorSink*>(data);
  sink->arrivals.push_back(Clock::now());
  webkit_web_view_evaluate_javascript(sink->view, "window.__answer()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs `loop` in a bare page of the desktop backend; the gaps between the
// native side's answers.
std::optional<Gaps> run_floor(const std::string& loop) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  auto owned = platform::make_gtk_backend();
  auto& backend = static_cast<platform::gtk::GtkBackend&>(*owned);
  FloorSink sink;
  sink.backend = &backend;
  Gaps gaps;
  sink.body = [&] {
    platform::WindowCreateRequest request;
    request.settings.label = "main";
    request.url = "sorvik://localhost/floor.html";
    auto id = backend.create_window(request);
    if (!id) return;
    WebKitWebView* view = backend.web_view(*id);
    sink.view = view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_floor_message), &sink);
    if (!e2e::wait_for_load(view)) return;
    if (e2e::page_eval(view, loop, 120)) gaps = gaps_of(sink.arrivals);
    g_signal_handlers_disconnect_by_data(content, &sink);
  };
  if (!backend.create_event_loop() || !backend.create_webview_runtime()) return std::nullopt;
  backend.run(sink);
  if (gaps.median == 0) return std::nullopt;
  return gaps;
}

// Floor of the message-port route: a script message handler that answers each
// posted text with one evaluated script.
void BM_MinimalMessageHandlerRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto gaps = run_floor(
        "const call = () => new Promise(done => { window.__answer = done;"
        " window.webkit.messageHandlers.floor.postMessage('x'); });"
        "for (let i = 0; i < " + std::to_string(calls + 100) + "; i++) await call(); return 1;");
    if (!gaps) return state.SkipWithError("no display or the page did not finish");
    report(state, *gaps);
  }
}
BENCHMARK(BM_MinimalMessageHandlerRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Floor of the ipc-scheme route: a plain fetch to the custom scheme carrying
// a small body, answered at once, its answer read.
void BM_MinimalSchemeRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto gaps = run_floor(
        "const call = async () => (await fetch('ipc://localhost/nop', {method: 'POST', body: '{}'})).text();"
        "for (let i = 0; i < " + std::to_string(calls + 100) + "; i++) await call(); return 1;");
    if (!gaps) return state.SkipWithError("no display or the page did not finish");
    report(state, *gaps);
  }
}
BENCHMARK(BM_MinimalSchemeRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    reporter.print_ratio("ipc scheme route, ours / its floor", "BM_InvokeRoundTrip/0", "BM_MinimalSchemeRoundTrip");
    reporter.print_ratio("message-port route, ours / its floor", "BM_InvokeRoundTrip/1",
                         "BM_MinimalMessageHandlerRoundTrip");
    reporter.print_ratio("event delivery, ours / message-port floor", "BM_EventDelivery",
                         "BM_MinimalMessageHandlerRoundTrip");
  });
}
