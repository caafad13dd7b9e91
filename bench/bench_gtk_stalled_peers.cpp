// Stalled peers on the desktop: 100 update checks against a server that
// accepts and never answers, and 1,000 notifications to a notification service
// that never answers. Prints the process's threads and resident size, and the
// page's latency of `open_url` and `app|version` before and while all of that
// is pending: a stalled peer of one kind must not delay a command of another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/soak.hpp"
#include "sorvik/services/notification/notification.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "sorvik/services/updater/updater.hpp"
#include "tests/support/link_recorder.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/raw_http_server.hpp"
#include "tests/support/session_bus.hpp"

namespace {

using namespace sorvik;

constexpr int stalled_checks = 100;
constexpr int notifications = 1000;
constexpr int samples = 15;

// The page's own measure of one command, in milliseconds, over `samples` calls.
struct Latency {
  // -1 marks a missing reading: `page_latency` returns the default on any failure, so a printed
  // -1.00 ms means the page gave no usable answer, not a fast call.
  double median = -1, worst = -1;
};

// Builds one script that awaits each invoke in turn, timing it with `performance.now`, then sorts
// the times ascending and returns `[median, worst]`. With 15 samples, `times.length >> 1` is 7,
// the eighth of fifteen sorted times and so the true median, and the worst is index 14. `command`
// is pasted inside single quotes and `args` as raw script source, so `args` must be a valid
// JavaScript expression.
Latency page_latency(WebKitWebView* view, const std::string& command, const std::string& args) {
  auto text = e2e::page_eval(view, "const times = [];"
                                   "for (let i = 0; i < " + std::to_string(samples) + "; ++i) {"
                                   "  const start = performance.now();"
                                   "  await window.__SORVIK_INTERNALS__.invoke('" + command + "', " + args + ");"
                                   "  times.push(performance.now() - start);"
                                   "}"
                                   "times.sort((a, b) => a - b);"
                                   "return [times[times.length >> 1], times[times.length - 1]];",
                             120);
  if (!text) return {};
  // Parsing with exceptions off turns malformed text into a discarded value, which then fails the
  // array check below instead of throwing.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array() || parsed.size() != 2) return {};
  return {parsed[0].get<double>(), parsed[1].get<double>()};
}

// Every early return goes through `SkipWithError`, so a missing display, bus or service skips the
// run rather than failing it.
void BM_StalledPeers(benchmark::State& state) {
  for (auto _ : state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return state.SkipWithError("no display");
    e2e::LinkRecorder recorder;  // before GLib reads the user's folders
    e2e::PrivateBus bus;
    if (!recorder.ready() || !bus.running()) return state.SkipWithError("no private desktop");
    bus.make_session_bus();
    // This service receives calls but never replies to them.
    e2e::NotificationService hung(bus.address(), {.answer = e2e::NotificationService::Answer::never});
    if (!hung.ready()) return state.SkipWithError(hung.error().c_str());
    testing::RawHttpServer server(testing::RawHttpServer::silent());

    e2e::TestBackend backend;
    AppBuilder builder = new_app_builder();
    add_plugin(builder, services::new_updater_plugin({}));
    add_plugin(builder, services::new_opener_plugin(/*intercept_link_clicks=*/false));
    add_plugin(builder, services::new_notification_plugin());
    auto context = e2e::test_page_context({.commands = {"plugin:updater|check", "plugin:notification|notify",
                                                        "plugin:opener|open_url", "plugin:app|version"},
                                           .opener_urls = {"https://*"}});
    // The only update endpoint is the server that accepts and stays silent, so each check holds a
    // connection or waits for one; the public key is never reached.
    context.config.plugins["updater"] = {{"endpoints", {server.url("/update-metadata.json")}},
                                         {"pubkey", "unused by a check"},
                                         {"dangerousInsecureTransportProtocol", true}};
    // Gives `app|version` a fixed value to return, so its latency does not depend on the build's
    // own version.
    context.package_info.version = *parse_version("3.1.56");
    const std::string link = "{url: 'https://app.quorvanta.example/tasks'}";
    Latency link_before, link_during, version_before, version_during;
    soak::Figures before, during;
    int connections = 0;
    std::size_t received = 0;
    std::size_t transfer_threads = 0;
    // Everything is captured by reference: the lambda fills these locals while the page runs, and
    // they are read only after `run_on_main_page` returns, with an empty `failure` meaning it ran
    // to the end.
    auto failure = e2e::run_on_main_page(backend, std::move(builder), std::move(context), [&](App& app, WebKitWebView* view) {
      // Taken before anything is pending, as the baseline for the thread and resident figures.
      before = soak::figures();
      link_before = page_latency(view, "plugin:opener|open_url", link);
      version_before = page_latency(view, "plugin:app|version", "{}");
      // The checks are left pending; the notifications answer at once.
      (void)e2e::page_eval(view, "for (let i = 0; i < " + std::to_string(stalled_checks) + "; ++i)"
                                 "  window.__SORVIK_INTERNALS__.invoke('plugin:updater|check', {}).catch(() => {});"
                                 "const all = [];"
                                 "for (let i = 0; i < " + std::to_string(notifications) + "; ++i)"
                                 "  all.push(window.__SORVIK_INTERNALS__.invoke('plugin:notification|notify',"
                                 "                                              {options: {title: 'Held ' + i}}));"
                                 "await Promise.all(all); return 0;",
                             120);
      // What the bus lets through reaches the service meanwhile; the bus drops
      // the rest once too many calls wait on it, which the client never sees.
      e2e::pump_for(2);
      // Measured after the pump, while the checks are still held and the unanswered notifications
      // are still outstanding.
      link_during = page_latency(view, "plugin:opener|open_url", link);
      version_during = page_latency(view, "plugin:app|version", "{}");
      during = soak::figures();
      // Counts only the checks the server has accepted; set beside `transfer_threads`, it shows
      // how many checks got a connection and how many stayed queued.
      connections = server.accepted();
      transfer_threads = app.workers(WorkerLane::transfer).threads_started();
      received = hung.received().size();
    });
    // Returning here keeps the default -1 latencies and zero figures from being printed as if they
    // were measured.
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    std::printf("stalled peers: %d checks of %d holding a connection (on %zu transfer threads; the rest queued),"
                " %zu of %d notifications at a hung service\n",
                connections, stalled_checks, transfer_threads, received, notifications);
    std::printf("  threads      before %ld, while pending %ld (the stalled server's own included: one a connection)\n",
                before.threads, during.threads);
    std::printf("  resident KiB before %ld, while pending %ld\n", before.rss_kib, during.rss_kib);
    std::printf("  open_url     median %.2f ms, worst %.2f ms before; median %.2f ms, worst %.2f ms while pending\n",
                link_before.median, link_before.worst, link_during.median, link_during.worst);
    std::printf("  app|version  median %.2f ms, worst %.2f ms before; median %.2f ms, worst %.2f ms while pending\n",
                version_before.median, version_before.worst, version_during.median, version_during.worst);
    // Only the pending figures become counters; the baseline values appear only in the printed
    // lines.
    state.counters["open_url_ms_pending"] = link_during.median;
    state.counters["version_ms_pending"] = version_during.median;
    state.counters["threads_pending"] = static_cast<double>(during.threads);
    state.counters["rss_kib_pending"] = static_cast<double>(during.rss_kib);
  }
}
// One iteration only, since each run builds a whole app, page and private bus; the reported time
// is in seconds.
BENCHMARK(BM_StalledPeers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
