// The client's framework on the desktop backend with a real page: start-up to
// ready (window created, page loaded, tray built), and 1,000 sequential
// invokes of a trivial command over each route. WebKit rounds the page's
// clock to whole milliseconds, so per-call times are the intervals between
// consecutive arrivals of the command on the native side; the page's total
// over the count is reported beside them as a check. One run interleaves each
// route with its floors and with the request or message made once, as the
// invoke script would write it, which tells that script's per-call work from
// the rest under the same load. Over the timed calls
// each run also reports the CPU the loop thread and the web process spent
// per call and the web process's page faults per 1,000 calls (the engine's
// allocator returning pages and faulting them back in is where a page
// script's garbage shows). A separate pass per route reads the engine's own
// collector log: the script heap's bytes allocated per 1,000 calls.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "bench/comparison.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "tests/support/main_page.hpp"

namespace {

using namespace sorvik;
using Clock = std::chrono::steady_clock;

// What the loop thread and this process's web processes have used so far.
struct Usage {
  double loop_cpu_ns = 0;
  double web_cpu_ns = 0;
  double web_faults = 0;
};

// The engine's web processes are this process's children of that name; the
// ones of earlier runs sit idle, so summing over all of them is the current
// run's growth.
Usage usage_now() {
  Usage out;
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  out.loop_cpu_ns = static_cast<double>(cpu.tv_sec) * 1e9 + static_cast<double>(cpu.tv_nsec);
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
    std::istringstream fields(line.substr(close + 2));
    std::string state, ppid, skip;
    double minflt = 0;
    fields >> state >> ppid >> skip >> skip >> skip >> skip >> skip >> minflt;
    if (ppid != self) continue;
    out.web_faults += minflt;
    if (DIR* tasks = opendir(("/proc/" + pid + "/task").c_str())) {
      while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream sched("/proc/" + pid + "/task/" + task->d_name + "/schedstat");
        double ran = 0;
        if (sched >> ran) out.web_cpu_ns += ran;
      }
      closedir(tasks);
    }
  }
  closedir(proc);
  return out;
}

// The collector log of a web process started while it is alive: the engine
// reads its options from the environment when the process starts, and writes
// the log to its standard error, which is a file here for as long as the
// process lives. The heap collects whenever 64 KiB were allocated since the
// last collection, every few dozen calls; each collection's "ca=" is the
// KiB allocated since the one before (strings' own buffers under 256 bytes
// and the engine's C++ objects are not in it). The log is read at every
// call, so each collection is known by the call it came before.
class HeapLog {
 public:
  HeapLog() {
    // This process reads the engine's options once, when its first web
    // context is made: made here before they are set, they stay the web
    // process's own.
    static const bool engine_started = [] {
      if (!gtk_init_check(nullptr, nullptr)) return false;
      g_object_unref(webkit_web_context_new());
      return true;
    }();
    if (!engine_started) return;
    char name[] = "/tmp/bench-heap-XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) return;
    unlink(name);
    saved_stderr_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
    reader_ = open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY);
    setenv("JSC_logGC", "1", 1);
    setenv("JSC_gcMaxHeapSize", "65536", 1);
  }
  HeapLog(const HeapLog&) = delete;
  HeapLog& operator=(const HeapLog&) = delete;
  ~HeapLog() {
    started();
    if (reader_ >= 0) close(reader_);
    if (fd_ >= 0) close(fd_);
  }
  // Once the web process runs: this process's own output goes back.
  void started() {
    if (saved_stderr_ < 0) return;
    unsetenv("JSC_logGC");
    unsetenv("JSC_gcMaxHeapSize");
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    saved_stderr_ = -1;
  }
  // Reads what the log gained before the call numbered `call` (from 1): each
  // "[GC<heap>: START ... ca=<KiB>kb" once its number is whole; the log's
  // other lines are passed over.
  void read(std::size_t call) {
    if (reader_ < 0) return;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader_, buffer, sizeof buffer)) > 0;)
      pending_.append(buffer, static_cast<std::size_t>(got));
    constexpr auto none = std::string::npos;
    constexpr std::string_view start = ">: START ";
    std::size_t at = 0;
    while (true) {
      const std::size_t open = pending_.find("[GC<", at);
      if (open == none) {
        // A line's beginning may have come without the rest.
        at = std::max(at, pending_.size() < 3 ? 0 : pending_.size() - 3);
        break;
      }
      const std::size_t close = pending_.find('>', open);
      const std::size_t ca = close == none ? none : pending_.find("ca=", close);
      const std::size_t kb = ca == none ? none : pending_.find("kb", ca);
      if (close != none && close + start.size() <= pending_.size() &&
          pending_.compare(close, start.size(), start) != 0) {
        at = close;
        continue;
      }
      if (kb == none) {
        at = open;
        break;
      }
      collections_[pending_.substr(open + 4, close - open - 4)].push_back(
          {call, std::stod(pending_.substr(ca + 3, kb - ca - 3))});
      at = kb;
    }
    pending_.erase(0, at);
  }
  // KiB allocated per 1,000 calls between the first and the last collection
  // that came before calls numbered after `after`, in the heap that collected
  // most (the page's); and how many collections that spans.
  std::pair<double, double> per_1k(std::size_t after) const {
    const std::vector<Collection>* most = nullptr;
    for (const auto& [heap, list] : collections_)
      if (!most || list.size() > most->size()) most = &list;
    if (!most) return {0, 0};
    std::vector<Collection> within;
    for (const Collection& c : *most)
      if (c.call > after) within.push_back(c);
    if (within.size() < 2 || within.back().call == within.front().call) return {0, 0};
    double kib = 0;
    for (std::size_t i = 1; i < within.size(); ++i) kib += within[i].kib;
    return {kib * 1000 / static_cast<double>(within.back().call - within.front().call),
            static_cast<double>(within.size() - 1)};
  }

 private:
  struct Collection {
    std::size_t call;
    double kib;
  };
  int fd_ = -1, reader_ = -1, saved_stderr_ = -1;
  std::string pending_;
  std::map<std::string, std::vector<Collection>> collections_;
};

// Arrival times of a route's calls, with the usage read at the first and last
// of the timed ones.
struct Arrivals {
  std::size_t expected = 0;  // warm-up and timed calls together
  std::size_t timed = 0;
  std::vector<Clock::time_point> times;
  Usage first, last;
  HeapLog* heap = nullptr;

  void arrived() {
    times.push_back(Clock::now());
    if (heap) heap->read(times.size());
    if (times.size() == expected - timed) first = usage_now();
    if (times.size() == expected) last = usage_now();
  }
};

constexpr int calls = 1000;
// A large reply: a JSON string of 1 MiB, and how many times it is asked for.
constexpr std::size_t large_size = 1 << 20;
constexpr int large_calls = 100;

const std::string& large_json_text() {
  static const std::string text = "\"" + std::string(large_size, 'x') + "\"";
  return text;
}

class NopService final : public Plugin {
 public:
  Arrivals arrivals;
  std::string_view name() const override { return "bench"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command == "nop") {
      arrivals.arrived();
      call.resolve_ok(nullptr);
      return true;
    }
    if (call.command == "large") {
      arrivals.arrived();
      call.resolve(ipc::BridgeReply::ok_json_text(large_json_text()));
      return true;
    }
    return false;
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
  auto context = e2e::test_page_context({.commands = {"plugin:bench|nop", "plugin:bench|large", "plugin:event|listen"},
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

// Medians and 90th percentiles of the gaps between the last `timed` arrivals,
// and the usage per call over them.
struct Gaps {
  double median = 0, p90 = 0;
  double loop_cpu_us = 0, web_cpu_us = 0, web_faults_per_1k = 0;
};
Gaps gaps_of(const Arrivals& arrivals) {
  Gaps out;
  const auto& times = arrivals.times;
  const std::size_t timed = arrivals.timed;
  if (timed == 0 || times.size() < timed + 1) return out;
  std::vector<double> gaps;
  for (std::size_t i = times.size() - timed; i < times.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  out.median = gaps[gaps.size() / 2];
  out.p90 = gaps[gaps.size() * 9 / 10];
  // The first usage is read at the arrival that opens the first timed gap.
  const double spans = static_cast<double>(timed - 1);
  out.loop_cpu_us = (arrivals.last.loop_cpu_ns - arrivals.first.loop_cpu_ns) / 1e3 / spans;
  out.web_cpu_us = (arrivals.last.web_cpu_ns - arrivals.first.web_cpu_ns) / 1e3 / spans;
  out.web_faults_per_1k = (arrivals.last.web_faults - arrivals.first.web_faults) * 1000 / spans;
  return out;
}

void report(benchmark::State& state, const Gaps& gaps) {
  state.SetIterationTime(gaps.median / 1e6);
  state.counters["median_us"] = gaps.median;
  state.counters["p90_us"] = gaps.p90;
  state.counters["loop_cpu_us"] = gaps.loop_cpu_us;
  state.counters["web_cpu_us"] = gaps.web_cpu_us;
  state.counters["web_faults_per_1k"] = gaps.web_faults_per_1k;
}

// Sequential invokes of `command` after 100 of warm-up (the route switch
// included), `count` of them timed.
std::string invoke_loop(const std::string& command, int count) {
  return "const call = () => window.__SORVIK_INTERNALS__.invoke('plugin:bench|" + command + "', {});"
         "for (let i = 0; i < 100; i++) await call();"
         "const start = performance.now();"
         "for (let i = 0; i < " + std::to_string(count) + "; i++) await call();"
         "return performance.now() - start;";
}

// Arg 0: the ipc scheme; arg 1: the message-port fallback.
void BM_InvokeRoundTrip(benchmark::State& state) {
  bool fallback = state.range(0) == 1;
  for (auto _ : state) {
    Gaps gaps;
    double page_average = 0, scheme_requests = 0;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService& nop, e2e::TestBackend& backend, double) {
      backend.fail_ipc_scheme = fallback;
      nop.arrivals.expected = 100 + calls;
      nop.arrivals.timed = calls;
      auto total = e2e::page_eval(view, invoke_loop("nop", calls), 120);
      if (!total || nop.arrivals.times.size() < calls + 1) return;
      gaps = gaps_of(nop.arrivals);
      page_average = std::stod(*total) * 1000 / calls;
      // Preflights included: how many ipc-scheme loads one call costs.
      scheme_requests =
          static_cast<double>(backend.ipc_scheme_requests) / static_cast<double>(nop.arrivals.times.size());
    });
    if (!ok || gaps.median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    report(state, gaps);
    state.counters["page_avg_us"] = page_average;
    state.counters["scheme_loads_per_call"] = scheme_requests;
  }
}
BENCHMARK(BM_InvokeRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Calls of the heap pass: enough for some dozens of collections.
constexpr int heap_calls = 3000;

// The script heap's allocation per 1,000 calls over the timed calls.
void report_heap(benchmark::State& state, std::pair<double, double> figure) {
  state.counters["js_heap_kib_per_1k"] = figure.first;
  state.counters["js_collections"] = figure.second;
}

// The web process's script heap per route, on its own: the small heap and
// its log cost time, so the round trip here is not the route's. Arg 0: the
// ipc scheme; arg 1: the message-port fallback.
void BM_InvokeHeap(benchmark::State& state) {
  bool fallback = state.range(0) == 1;
  for (auto _ : state) {
    Gaps gaps;
    std::pair<double, double> figure;
    HeapLog heap;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService& nop, e2e::TestBackend& backend, double) {
      heap.started();
      backend.fail_ipc_scheme = fallback;
      nop.arrivals.expected = 100 + heap_calls;
      nop.arrivals.timed = heap_calls;
      nop.arrivals.heap = &heap;
      if (!e2e::page_eval(view, invoke_loop("nop", heap_calls), 120)) return;
      gaps = gaps_of(nop.arrivals);
      figure = heap.per_1k(nop.arrivals.expected - nop.arrivals.timed);
    });
    if (!ok || gaps.median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    report(state, gaps);
    report_heap(state, figure);
  }
}
BENCHMARK(BM_InvokeHeap)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// A reply of 1 MiB (a JSON string) on the message-port route: the command's
// arrivals are one reply apart.
void BM_LargeReplyRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Gaps gaps;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService& nop, e2e::TestBackend& backend, double) {
      backend.fail_ipc_scheme = true;
      nop.arrivals.expected = 100 + large_calls;
      nop.arrivals.timed = large_calls;
      if (e2e::page_eval(view, invoke_loop("large", large_calls), 120)) gaps = gaps_of(nop.arrivals);
    });
    if (!ok || gaps.median == 0) {
      state.SkipWithError("no display or the page did not finish");
      return;
    }
    report(state, gaps);
  }
}
BENCHMARK(BM_LargeReplyRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Event delivery to a listening page: the native side emits, the page's
// handler runs and acknowledges on a message handler of its own, whose
// arrival emits the next event.
void BM_EventDelivery(benchmark::State& state) {
  for (auto _ : state) {
    Gaps gaps;
    bool ok = run_app_with([&](App& app, WebKitWebView* view, NopService&, e2e::TestBackend&, double) {
      struct Ack {
        App* app;
        Arrivals arrivals;
      } ack{&app, {.expected = calls + 101, .timed = calls}};
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler(content, "benchack");
      gulong handler = g_signal_connect(content, "script-message-received::benchack",
                                        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                                          auto* ack = static_cast<Ack*>(data);
                                          ack->arrivals.arrived();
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

// The scheme floor's answer to an ipc-scheme request: at once, and readable
// across origins.
platform::HttpResponse floor_scheme_reply(const platform::HttpRequest& request, Arrivals& arrivals) {
  platform::HttpResponse reply;
  if (request.method == "OPTIONS") {
    // The preflight of a call with the route's own headers.
    reply.status = 204;
    reply.headers = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"}};
    return reply;
  }
  arrivals.arrived();
  reply.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
  reply.body = "null";
  return reply;
}

// The floors on this engine and machine: the bare engine with no framework in
// between, one page, and the native side answering at once.
struct FloorSink final : platform::EventSink {
  platform::gtk::GtkBackend* backend = nullptr;
  WebKitWebView* view = nullptr;
  Arrivals arrivals;
  std::function<void()> body;
  void on_loop_ready() override {
    body();
    (void)backend->request_exit(0);
  }
  void on_scheme_request(platform::WindowId, const std::string& scheme, platform::HttpRequest request,
                         platform::SchemeResponder respond) override {
    if (scheme == "ipc") return respond(floor_scheme_reply(request, arrivals));
    platform::HttpResponse reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = "<!DOCTYPE html><title>floor</title>";
    respond(std::move(reply));
  }
};

// The bare message handler of the floor page, in the page's own world: it
// answers each posted text with one evaluated script.
void on_floor_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* sink = static_cast<FloorSink*>(data);
  sink->arrivals.arrived();
  webkit_web_view_evaluate_javascript(sink->view, "window.__answer()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The bare handler that answers through the posted message's own reply, as
// the message-port route does: a short text, or the large reply's JSON text
// (the engine reads it where it lies).
gboolean on_floor_reply(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  using platform::gtk::adopt, platform::gtk::GBytesPtr, platform::gtk::GObjectPtr;
  auto* sink = static_cast<FloorSink*>(data);
  sink->arrivals.arrived();
  JSCContext* context = jsc_value_get_context(message);
  GObjectPtr<JSCValue> answer;
  if (jsc_value_is_number(message)) {
    const std::string& text = large_json_text();
    GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
    answer = adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  } else {
    answer = adopt(jsc_value_new_string(context, "null"));
  }
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

// Runs `loop` in a bare page of the desktop backend, `timed` of whose calls
// are timed; the gaps between the native side's answers.
std::optional<Gaps> run_floor(const std::string& loop, int timed, HeapLog* heap = nullptr,
                              std::pair<double, double>* figure = nullptr) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  auto owned = platform::make_gtk_backend();
  auto& backend = static_cast<platform::gtk::GtkBackend&>(*owned);
  FloorSink sink;
  sink.backend = &backend;
  sink.arrivals.expected = static_cast<std::size_t>(timed) + 100;
  sink.arrivals.timed = static_cast<std::size_t>(timed);
  sink.arrivals.heap = heap;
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
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorreply", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floorreply", G_CALLBACK(on_floor_reply), &sink);
    if (!e2e::wait_for_load(view)) return;
    if (heap) heap->started();
    if (e2e::page_eval(view, loop, 120)) {
      gaps = gaps_of(sink.arrivals);
      if (heap && figure) *figure = heap->per_1k(sink.arrivals.expected - sink.arrivals.timed);
    }
    g_signal_handlers_disconnect_by_data(content, &sink);
  };
  if (!backend.create_event_loop() || !backend.create_webview_runtime()) return std::nullopt;
  backend.run(sink);
  if (gaps.median == 0) return std::nullopt;
  return gaps;
}

// Runs a floor page whose `call` is awaited 100 times for warm-up and then
// `timed` times more, and reports its gaps; with `heap`, as a heap pass.
void run_floor_calls(benchmark::State& state, const std::string& call, int timed, bool heap = false) {
  for (auto _ : state) {
    std::optional<HeapLog> log;
    if (heap) log.emplace();
    std::pair<double, double> figure;
    auto gaps = run_floor(call + "for (let i = 0; i < " + std::to_string(timed + 100) + "; i++) await call(); return 1;",
                          timed, log ? &*log : nullptr, &figure);
    if (!gaps) return state.SkipWithError("no display or the page did not finish");
    report(state, *gaps);
    if (heap) report_heap(state, figure);
  }
}

// The calls of the two floors that the routes are held against.
const std::string reply_floor_call = "const call = () => window.webkit.messageHandlers.floorreply.postMessage('x');";
const std::string scheme_floor_call =
    "const call = async () => (await fetch('ipc://localhost/nop', {method: 'POST', body: '{}'})).text();";
// A fetch of `url` with the four request headers the route's script sends
// (content type, both callback ids, the key) and a body of {}, its answer
// read as text.
std::string scheme_call_with_headers(const std::string& url, const std::string& key) {
  return "const headers = {'Content-Type': 'application/json', 'Sorvik-Callback': '3055443841',"
         " 'Sorvik-Error': '1911536427', 'Sorvik-Invoke-Key': '" + key + "'};"
         "const call = async () => (await fetch('" + url + "', {method: 'POST', body: '{}', headers})).text();";
}
const std::string scheme_headers_floor_call = scheme_call_with_headers("ipc://localhost/nop", "wX#7kP2vQ9m!Lr4tZ8bN");

// The route's call without the invoke script's per-call work (the promise,
// two callback ids and their registrations, the envelope and its
// serialisation): the very request or message the script writes for the nop
// command, made once. On the scheme, the fetch with the route's URL, body and
// headers; on the port, the message text, answered through two callbacks
// registered once. The native side is the client's own, unchanged.
std::string prepared_call(const std::string& key, bool port) {
  if (!port) return scheme_call_with_headers("ipc://localhost/plugin%3Abench%7Cnop", key);
  return "const internals = window.__SORVIK_INTERNALS__; let settle;"
         "const ok = internals.transformCallback((value) => settle(value));"
         "const error = internals.transformCallback((value) => settle(value));"
         "const text = '{\"cmd\":\"plugin:bench|nop\",\"callback\":' + ok + ',\"error\":' + error +"
         " ',\"options\":{\"customProtocolIpcBlocked\":true},\"payload\":{},\"__SORVIK_INVOKE_KEY__\":\"" +
         key + "\"}';"
         "const call = () => new Promise((done) => { settle = done; window.ipc.postMessage(text); });";
}

// Floor of the message-port route, the way it answers: a script message
// handler that returns a short text as the posted message's reply.
void BM_MinimalReplyHandlerRoundTrip(benchmark::State& state) {
  run_floor_calls(state, reply_floor_call, calls);
}
BENCHMARK(BM_MinimalReplyHandlerRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The same reply floor, posted to from the page world of the client's own
// document, with all that the client runs beside it (its scripts, windows,
// tray and bridge). Against the route it leaves out what hosting the page
// costs; against the bare floor it is that cost.
void BM_ClientPageReplyFloorRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Gaps gaps;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService&, e2e::TestBackend&, double) {
      FloorSink sink;
      sink.arrivals.expected = 100 + calls;
      sink.arrivals.timed = calls;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorreply", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::floorreply", G_CALLBACK(on_floor_reply), &sink);
      if (e2e::page_eval(view, reply_floor_call + "for (let i = 0; i < " + std::to_string(calls + 100) +
                                   "; i++) await call(); return 1;", 120))
        gaps = gaps_of(sink.arrivals);
      g_signal_handlers_disconnect_by_data(content, &sink);
      webkit_user_content_manager_unregister_script_message_handler(content, "floorreply");
    });
    if (!ok || gaps.median == 0) return state.SkipWithError("no display or the page did not finish");
    report(state, gaps);
  }
}
BENCHMARK(BM_ClientPageReplyFloorRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// A route, the same route without the invoke script's per-call work, and its
// floors, all in one client page and one run, their calls interleaved two by
// two: each floor twice, the route twice, the prepared calls twice. Each
// kind's round trip is the gap between the two arrivals of one pair, so all
// are measured under the same load, whichever way the machine's speed drifts;
// separate runs drift by 10% and more. The floors answer before the
// framework sees their calls: the port's is the bare reply handler, the
// scheme's the bare scheme answer, without and with the route's four headers.
// Arg 0: the ipc scheme; arg 1: the message port.
void BM_InterleavedRoundTrip(benchmark::State& state) {
  const bool port = state.range(0) == 1;
  constexpr int warm_blocks = 50;
  constexpr int blocks = warm_blocks + calls;
  const std::vector<std::string> floor_calls =
      port ? std::vector<std::string>{reply_floor_call}
           : std::vector<std::string>{scheme_floor_call, scheme_headers_floor_call};
  const std::size_t floors_per_block = 2 * floor_calls.size();
  for (auto _ : state) {
    std::vector<std::vector<double>> floor_gaps(floor_calls.size());
    std::vector<double> route_gaps, prepared_gaps;
    bool ok = run_app_with([&](App& app, WebKitWebView* view, NopService& nop, e2e::TestBackend& backend, double) {
      FloorSink sink;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      if (port) {
        backend.fail_ipc_scheme = true;
        // The first call finds the scheme failing and turns to the port.
        if (!e2e::page_eval(view, "await window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {}); return 1;", 20))
          return;
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorreply", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::floorreply", G_CALLBACK(on_floor_reply), &sink);
      } else {
        backend.answer_ipc_scheme = [&sink](const platform::HttpRequest& request, platform::SchemeResponder& respond) {
          if (request.url != "ipc://localhost/nop") return false;
          respond(floor_scheme_reply(request, sink.arrivals));
          return true;
        };
      }
      nop.arrivals.times.clear();
      std::string loop;
      std::string block;
      for (std::size_t k = 0; k < floor_calls.size(); ++k) {
        loop += "const floor" + std::to_string(k) + " = (() => { " + floor_calls[k] + " return call; })();";
        block += " await floor" + std::to_string(k) + "(); await floor" + std::to_string(k) + "();";
      }
      loop += "const prepared = (() => { " + prepared_call(app.invoke_key(), port) + " return call; })();"
              "const route = () => window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {});"
              "for (let i = 0; i < " + std::to_string(blocks) + "; i++) {" + block +
              " await route(); await route(); await prepared(); await prepared(); }"
              "return 1;";
      const bool done = e2e::page_eval(view, loop, 240).has_value();
      if (port) {
        g_signal_handlers_disconnect_by_data(content, &sink);
        webkit_user_content_manager_unregister_script_message_handler(content, "floorreply");
      }
      backend.answer_ipc_scheme = nullptr;
      const auto& nops = nop.arrivals.times;
      const auto& floors = sink.arrivals.times;
      if (!done || nops.size() != 4u * blocks || floors.size() != floors_per_block * blocks) return;
      auto gap = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::micro>(to - from).count();
      };
      for (std::size_t b = warm_blocks; b < static_cast<std::size_t>(blocks); ++b) {
        for (std::size_t k = 0; k < floor_calls.size(); ++k)
          floor_gaps[k].push_back(gap(floors[floors_per_block * b + 2 * k], floors[floors_per_block * b + 2 * k + 1]));
        route_gaps.push_back(gap(nops[4 * b], nops[4 * b + 1]));
        prepared_gaps.push_back(gap(nops[4 * b + 2], nops[4 * b + 3]));
      }
    });
    if (!ok || route_gaps.empty()) return state.SkipWithError("no display or the page did not finish");
    auto median = [](std::vector<double> gaps) {
      std::sort(gaps.begin(), gaps.end());
      return gaps[gaps.size() / 2];
    };
    const double floor = median(floor_gaps[0]), route = median(route_gaps), prepared = median(prepared_gaps);
    state.SetIterationTime(route / 1e6);
    state.counters["floor_us"] = floor;
    state.counters["route_us"] = route;
    state.counters["prepared_us"] = prepared;
    state.counters["route_per_floor"] = route / floor;
    state.counters["prepared_per_floor"] = prepared / floor;
    state.counters["route_per_prepared"] = route / prepared;
    if (!port) {
      const double headers = median(floor_gaps[1]);
      state.counters["headers_floor_us"] = headers;
      state.counters["route_per_headers_floor"] = route / headers;
      state.counters["prepared_per_headers_floor"] = prepared / headers;
    }
  }
}
BENCHMARK(BM_InterleavedRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Runs `script` in the named script world of the view's document and waits
// for it to finish.
bool run_in_world(WebKitWebView* view, const std::string& script, const char* world) {
  auto done = std::make_shared<bool>(false);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, world, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> held(static_cast<std::shared_ptr<bool>*>(data));
        **held = true;
      },
      new std::shared_ptr<bool>(done));
  return e2e::wait_for([&] { return *done; }, 20);
}

// The page scripts' own work per call on the message-port route, both
// worlds, with no host: once the route is in use, the relay world's handler
// is given a postMessage that answers each text at once with its callback id
// and null, as the host's joined answer reads. The figure is the page's own
// average per call, from its clock.
void BM_MessagePortScriptsOnly(benchmark::State& state) {
  for (auto _ : state) {
    double page_average = 0;
    bool ok = run_app_with([&](App&, WebKitWebView* view, NopService&, e2e::TestBackend& backend, double) {
      backend.fail_ipc_scheme = true;
      // The first call finds the scheme failing and turns to the port.
      if (!e2e::page_eval(view, "await window.__SORVIK_INTERNALS__.invoke('plugin:bench|nop', {}); return 1;", 20)) return;
      if (!run_in_world(view,
                        "window.webkit.messageHandlers.ipc.postMessage = (text) => {"
                        " const at = text.indexOf('\"callback\":') + 11;"
                        " return Promise.resolve(parseInt(text.slice(at, at + 12), 10) + '\\nnull'); };",
                        "sorvik"))
        return;
      auto total = e2e::page_eval(view, invoke_loop("nop", calls * 10), 120);
      if (total) page_average = std::stod(*total) * 1000 / (calls * 10);
    });
    if (!ok || page_average == 0) return state.SkipWithError("no display or the page did not finish");
    state.SetIterationTime(page_average / 1e6);
    state.counters["page_avg_us"] = page_average;
  }
}
BENCHMARK(BM_MessagePortScriptsOnly)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The older floor of the message-port route: a script message handler that
// answers each posted text with one evaluated script.
void BM_MinimalMessageHandlerRoundTrip(benchmark::State& state) {
  run_floor_calls(state,
                  "const call = () => new Promise(done => { window.__answer = done;"
                  " window.webkit.messageHandlers.floor.postMessage('x'); });",
                  calls);
}
BENCHMARK(BM_MinimalMessageHandlerRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Floor of a large reply: the bare reply handler answers with the same 1 MiB
// JSON text, and the page reads its value.
void BM_MinimalLargeReplyRoundTrip(benchmark::State& state) {
  run_floor_calls(state,
                  "const call = async () => JSON.parse(await window.webkit.messageHandlers.floorreply.postMessage(1));",
                  large_calls);
}
BENCHMARK(BM_MinimalLargeReplyRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Floor of the ipc-scheme route: a plain fetch to the custom scheme carrying
// a small body, answered at once, its answer read.
void BM_MinimalSchemeRoundTrip(benchmark::State& state) {
  run_floor_calls(state, scheme_floor_call, calls);
}
BENCHMARK(BM_MinimalSchemeRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The same fetch with the four request headers the route's script sends
// (content type, both callback ids, the key): what the request's own shape
// costs in the engine, with no script of ours in between.
void BM_MinimalSchemeHeadersRoundTrip(benchmark::State& state) {
  run_floor_calls(state, scheme_headers_floor_call, calls);
}
BENCHMARK(BM_MinimalSchemeHeadersRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The floors' script heap, as the routes' heap pass measures it: the bare
// fetch and the bare reply handler.
void BM_MinimalSchemeHeap(benchmark::State& state) {
  run_floor_calls(state, scheme_floor_call, heap_calls, true);
}
BENCHMARK(BM_MinimalSchemeHeap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_MinimalReplyHandlerHeap(benchmark::State& state) {
  run_floor_calls(state, reply_floor_call, heap_calls, true);
}
BENCHMARK(BM_MinimalReplyHandlerHeap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    reporter.print_ratio("ipc scheme route, ours / its floor", "BM_InvokeRoundTrip/0", "BM_MinimalSchemeRoundTrip");
    reporter.print_ratio("ipc scheme route, ours / its floor with the route's request headers", "BM_InvokeRoundTrip/0",
                         "BM_MinimalSchemeHeadersRoundTrip");
    reporter.print_ratio("scheme floor with the route's request headers / without", "BM_MinimalSchemeHeadersRoundTrip",
                         "BM_MinimalSchemeRoundTrip");
    reporter.print_ratio("message-port route, ours / its reply floor", "BM_InvokeRoundTrip/1",
                         "BM_MinimalReplyHandlerRoundTrip");
    reporter.print_ratio("message-port route, ours / the reply floor in the client's page", "BM_InvokeRoundTrip/1",
                         "BM_ClientPageReplyFloorRoundTrip");
    reporter.print_ratio("the reply floor in the client's page / the bare one", "BM_ClientPageReplyFloorRoundTrip",
                         "BM_MinimalReplyHandlerRoundTrip");
    reporter.print_ratio("message-port route, ours / evaluated-script floor", "BM_InvokeRoundTrip/1",
                         "BM_MinimalMessageHandlerRoundTrip");
    reporter.print_ratio("1 MiB reply on the message-port route, ours / its reply floor", "BM_LargeReplyRoundTrip",
                         "BM_MinimalLargeReplyRoundTrip");
    reporter.print_ratio("event delivery, ours / message-port floor", "BM_EventDelivery",
                         "BM_MinimalMessageHandlerRoundTrip");
  });
}
