// Hostile page input against the framework on the desktop backend, each next
// to one ordinary command: how long the loop thread stood still at most while
// the input was handled, and the process's peak resident size meanwhile. A
// 1 ms timer on the loop measures the stall as the longest gap between its
// ticks; the peak is reset before each input (/proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sorvik/ipc/bridge.hpp"
#include "tests/support/main_page.hpp"

namespace {

using namespace sorvik;
using Clock = std::chrono::steady_clock;

class NopService final : public Plugin {
 public:
  std::string_view name() const override { return "bench"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command != "nop") return false;
    call.resolve_ok(nullptr);
    return true;
  }
};

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The longest gap between ticks of a 1 ms timer on the loop.
struct StallProbe {
  Clock::time_point last = Clock::now();
  double longest_ms = 0;
  guint source = 0;
  StallProbe() {
    source = g_timeout_add(1, [](gpointer data) -> gboolean {
      auto* probe = static_cast<StallProbe*>(data);
      auto now = Clock::now();
      probe->longest_ms = std::max(probe->longest_ms, std::chrono::duration<double, std::milli>(now - probe->last).count());
      probe->last = now;
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~StallProbe() { g_source_remove(source); }
  void reset() {
    last = Clock::now();
    longest_ms = 0;
  }
};

struct Input {
  const char* name;
  const char* script;  // page-world body; may await
  double settle_s;     // how long to let the native side work on afterwards
};

// The key's header or member the page scripts would send, but wrong.
#define WRONG_KEY "'Sorvik-Invoke-Key': 'not-the-key-of-20ch'"
constexpr char big_fetch[] =
    "fetch('ipc://localhost/' + encodeURIComponent('plugin:bench|nop'), { method: 'POST',"
    " body: new Uint8Array(500 * 1024 * 1024), headers: { 'Content-Type': 'application/octet-stream',"
    " 'Sorvik-Callback': '1', 'Sorvik-Error': '2', " WRONG_KEY " } }).catch(() => {});"
    "return 'sent';";

const Input inputs[] = {
    {"ordinary_command", "return await window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {});", 0.5},
    {"body_500MiB_wrong_key", big_fetch, 4},
    {"body_500MiB_with_key",
     "return await window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', new Uint8Array(500 * 1024 * 1024))"
     ".then(() => 'ok', e => String(e));",
     1},
    {"post_100MB", "window.ipc.postMessage('x'.repeat(100000000)); return 'posted';", 2},
    {"bad_posts_20000", "for (let i = 0; i < 20000; i++) window.ipc.postMessage('{' + i); return 'posted';", 4},
    {"payload_10M_elements_wrong_key",
     "window.ipc.postMessage(JSON.stringify({cmd: 'plugin:bench|nop', callback: 1, error: 2,"
     " payload: new Array(10000000).fill(0), __SORVIK_INVOKE_KEY__: 'not-the-key-of-20ch'})); return 'posted';",
     3},
    {"doubling_menu",
     "const call = (options) => window.__SORVIK_INTERNALS__.invoke('plugin:menu|new', {kind: 'Submenu', options});"
     "let last = await call({text: 's'}); let n = 1;"
     "for (; n < 40; n++) { try { last = await call({text: 's', items: [[last[0], 'Submenu'], [last[0], 'Submenu']]}); }"
     " catch (e) { return n + ' levels, then: ' + e; } }"
     "return n + ' levels';",
     0.5},
};

void BM_PageInput(benchmark::State& state) {
  const Input& input = inputs[state.range(0)];
  state.SetLabel(input.name);
  for (auto _ : state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      state.SkipWithError("no display");
      return;
    }
    e2e::TestBackend backend;
    AppBuilder builder = new_app_builder();
    add_plugin(builder, std::make_unique<NopService>());
    double stall = -1;
    long peak = 0;
    std::string outcome;
    auto context = e2e::test_page_context({.commands = {"plugin:bench|nop", "plugin:menu|new"}});
    auto failure = e2e::run_on_main_page(backend, std::move(builder), std::move(context), [&](App&, WebKitWebView* view) {
      e2e::pump_for(0.3);
      StallProbe probe;
      e2e::pump_for(0.05);
      reset_peak();
      probe.reset();
      outcome = e2e::page_eval(view, input.script, 120).value_or("(no answer)");
      e2e::pump_for(input.settle_s);
      stall = probe.longest_ms;
      peak = peak_rss_kib();
    });
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    if (stall < 0) {
      state.SkipWithError("the page did not load");
      return;
    }
    state.SetIterationTime(stall / 1000);
    state.counters["longest_stall_ms"] = stall;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
    state.SetLabel(std::string(input.name) + ": " + outcome.substr(0, 60));
  }
}
BENCHMARK(BM_PageInput)->DenseRange(0, std::size(inputs) - 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
