// Soak on the desktop backend (run under Xvfb): 200 meeting windows opened,
// loaded and closed one after another, then 100,000 small commands from the
// main page. Prints the client process's resident size and thread count at the
// start, after a warm-up and at the end: neither may grow with the counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/soak.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "tests/support/main_page.hpp"

namespace {

using namespace sorvik;

using soak::Figures;
using soak::figures;

class NopService final : public Plugin {
 public:
  long calls = 0;
  std::string_view name() const override { return "bench"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command != "nop") return false;
    ++calls;
    call.resolve_ok(nullptr);
    return true;
  }
};

// Opens a meeting window, waits for its page and one command from it, closes it
// and waits until it is gone.
bool meeting_round(App& app, e2e::TestBackend& backend, int n) {
  config::WindowSettings settings;
  settings.label = "meeting-" + std::to_string(n);
  settings.url = {config::WebviewUrl::Kind::App, e2e::test_page};
  settings.width = 800;
  settings.height = 600;
  auto created = app.create_window(settings);
  if (!created) return false;
  WebKitWebView* view = backend.web_view((*created)->id());
  if (!e2e::wait_for_load(view)) return false;
  if (e2e::page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {});") != "null")
    return false;
  (void)(*created)->close();
  return e2e::wait_for([&] { return app.get_window(settings.label) == nullptr; });
}

// `count` commands from the main page, 100 in flight at a time.
bool commands(WebKitWebView* view, int count) {
  const std::string body =
      "const call = () => window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {});"
      "for (let done = 0; done < " + std::to_string(count) + "; done += 100)"
      "  await Promise.all(Array.from({ length: 100 }, call));"
      "return 1;";
  return e2e::page_eval(view, body, 1200) == "1";
}

void BM_SoakWindowsAndCommands(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  for (auto _ : state) {
    e2e::TestBackend backend;
    auto service = std::make_unique<NopService>();
    NopService& nop = *service;
    AppBuilder builder = new_app_builder();
    add_plugin(builder, std::move(service));
    std::string failure;
    auto soak = [&](App& app, WebKitWebView* view) {
      Figures start = figures();
      int windows = 0;
      long sent = 0;
      auto run = [&](int window_target, long command_target) {
        while (failure.empty() && windows < window_target)
          if (!meeting_round(app, backend, windows++)) failure = "meeting window " + std::to_string(windows);
        if (failure.empty() && sent < command_target) {
          if (!commands(view, static_cast<int>(command_target - sent))) failure = "the commands did not finish";
          sent = command_target;
        }
      };
      run(20, 10'000);
      Figures warm = figures();
      run(200, 100'000);
      e2e::pump_for(1);  // let the last closed window's clean-up run
      Figures end = figures();
      std::printf("desktop soak: %d meeting windows opened and closed, %ld commands answered%s%s\n", windows, nop.calls,
                  failure.empty() ? "" : ", failed: ", failure.c_str());
      std::printf("  threads      start %ld, after 20 windows + 10,000 commands %ld, end %ld\n", start.threads,
                  warm.threads, end.threads);
      std::printf("  resident KiB start %ld, after 20 windows + 10,000 commands %ld, end %ld\n", start.rss_kib,
                  warm.rss_kib, end.rss_kib);
      state.counters["threads_start"] = static_cast<double>(start.threads);
      state.counters["threads_end"] = static_cast<double>(end.threads);
      state.counters["rss_kib_start"] = static_cast<double>(start.rss_kib);
      state.counters["rss_kib_warm"] = static_cast<double>(warm.rss_kib);
      state.counters["rss_kib_end"] = static_cast<double>(end.rss_kib);
    };
    auto context = e2e::test_page_context(
        {.commands = {"plugin:bench|nop"}, .windows = {"main", "meeting-*"}, .window_icon = true});
    if (std::string outcome = e2e::run_on_main_page(backend, std::move(builder), std::move(context), soak);
        !outcome.empty() && failure.empty())
      failure = outcome;
    if (!failure.empty()) state.SkipWithError(failure.c_str());
  }
}
BENCHMARK(BM_SoakWindowsAndCommands)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
