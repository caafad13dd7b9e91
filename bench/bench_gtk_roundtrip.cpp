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
    double median = 0, p90 = 0, page_average = 0;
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
    });
    if (!ok || median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    state.SetIterationTime(median / 1e6);
    state.counters["median_us"] = median;
    state.counters["p90_us"] = p90;
    state.counters["page_avg_us"] = page_average;
  }
}
BENCHMARK(BM_InvokeRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
