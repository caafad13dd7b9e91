/*
 * Exercises the runtime App on top of the simulated backend: builder plugin ordering and invoke
 * keys, build_app's initialisation order and failures, the ready sequence, window event listeners,
 * thread-dependent window requests, the exit sequence and the log facade. Recorder is a plugin
 * that writes its initialisation, ready and exit events into the backend's trace, and only()
 * filters that trace by prefix so each test compares just the lines it cares about. Running holds
 * one backend and one app; start builds the app with a Recorder named alpha, two setup hooks and a
 * close listener, then runs it once so tests can drive the loop with run_until_idle.
 */
#include "sorvik/runtime/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik {
namespace {

using platform::sim::Failure;
using platform::sim::SimBackend;
using Trace = std::vector<std::string>;
using platform::sim::SimWindow;

// The window's state as a value, so no optional temporary lives inside an
// assertion (the sanitizer build misreads those).
SimWindow state(const SimBackend& sim, const std::string& label) {
  auto window = sim.window(label);
  return window ? *window : SimWindow{};
}


// A service that writes what happens to it into the backend's trace.
class Recorder final : public Plugin {
 public:
  // When failure is set, initialize returns an error carrying that text after recording the
  // attempt.
  Recorder(SimBackend& sim, std::string name, std::optional<std::string> failure = std::nullopt)
      : sim_(sim), name_(std::move(name)), failure_(std::move(failure)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(App&, const nlohmann::ordered_json* settings) override {
    // Settings are dumped as compact JSON, or "none" when the config has no entry under this
    // plugin's name.
    sim_.record("init " + name_ + " " + (settings ? settings->dump() : "none"));
    if (failure_) return fail(*failure_);
    return {};
  }
  // Each plugin contributes one script, a comment holding its name, so tests can find it among the
  // page scripts.
  std::vector<std::string> page_scripts() const override { return {"/* " + name_ + " */"}; }
  void on_event(App&, const RunEvent& event) override {
    if (std::holds_alternative<run_event::Ready>(event.kind)) sim_.record("event ready " + name_);
    if (auto* exit = std::get_if<run_event::ExitRequested>(&event.kind)) {
      sim_.record("event exit-requested " + name_ + " " + std::to_string(exit->code));
      // The flag is read when the event arrives, so a test may set it after the app has started.
      if (prevent_exit) exit->prevent_exit();
    }
    if (auto* exit = std::get_if<run_event::Exit>(&event.kind)) {
      sim_.record("event exit " + name_ + " " + std::to_string(exit->code));
    }
  }
  bool prevent_exit = false;

 private:
  SimBackend& sim_;
  std::string name_;
  std::optional<std::string> failure_;
};

// With create false the window is configured but not opened during the ready sequence.
config::WindowSettings window(std::string label, bool create = true) {
  config::WindowSettings settings;
  settings.label = std::move(label);
  settings.create = create;
  settings.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
  return settings;
}

ApplicationContext context_with(std::vector<config::WindowSettings> windows) {
  ApplicationContext context;
  context.config.windows = std::move(windows);
  // Only the plugin named alpha gets a settings entry; any other Recorder is initialised with
  // none.
  context.config.plugins["alpha"] = nlohmann::ordered_json{{"key", 1}};
  return context;
}

// Trace lines that start with one of the prefixes, in order.
Trace only(const Trace& trace, std::initializer_list<std::string_view> prefixes) {
  Trace kept;
  for (const auto& line : trace) {
    for (auto prefix : prefixes) {
      if (line.starts_with(prefix)) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

// Adding a name that is already present drops the earlier entry and appends the new one: updater,
// shell, opener, shell, notification, updater ends as opener, shell, notification, updater.
TEST(AppBuilder, AddPluginReplacesByNameAndAppends) {
  SimBackend sim;
  AppBuilder builder = new_app_builder();
  for (const char* name : {"updater", "shell", "opener", "shell", "notification", "updater"}) {
    add_plugin(builder, std::make_unique<Recorder>(sim, name));
  }
  std::vector<std::string_view> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"opener", "shell", "notification", "updater"}));
}

// Each builder draws its own 20-character key from this 85-character alphabet, so two builders get
// different keys.
TEST(AppBuilder, InvokeKeyIsTwentyZ85CharactersAndFreshPerBuilder) {
  constexpr std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string first = new_app_builder().invoke_key();
  std::string second = new_app_builder().invoke_key();
  for (const auto& key : {first, second}) {
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
  }
  EXPECT_NE(first, second);
}

TEST(BuildApp, InitialisesServicesInOrderWithTheirSettingsEntry) {
  SimBackend sim;
  AppBuilder builder = new_app_builder();
  add_plugin(builder, std::make_unique<Recorder>(sim, "alpha"));
  add_plugin(builder, std::make_unique<Recorder>(sim, "beta"));
  auto app = build_app(std::move(builder), context_with({}), sim);
  ASSERT_TRUE(app) << app.error().text();
  // The event loop comes first, then the web-view runtime, then each plugin in the order it was
  // added, with alpha receiving its settings entry and beta none.
  EXPECT_EQ(sim.trace(), (Trace{"create_event_loop", "create_webview_runtime", "init alpha {\"key\":1}",
                                "init beta none"}));
}

// Each case breaks one step; the expected text shows how the build wraps that step's error.
TEST(BuildApp, FirstFailureEndsTheBuild) {
  struct Case {
    const char* what;
    std::optional<Failure> injected;
    const char* failing_plugin;
    std::string expected;
  } cases[] = {
      {"event loop", Failure::EventLoop, nullptr,
       "runtime error: failed to create the event loop: no display available"},
      {"web-view runtime", Failure::WebviewRuntime, nullptr,
       "failed to create the web-view runtime: runtime not installed"},
      {"service", std::nullopt, "alpha", "failed to initialize plugin `alpha`: bad settings"},
  };
  for (const auto& c : cases) {
    SimBackend sim;
    // Only the backend cases inject a failure; the plugin case fails through alpha's own
    // initialize instead.
    if (c.injected) sim.inject_failure(*c.injected);
    AppBuilder builder = new_app_builder();
    add_plugin(builder, std::make_unique<Recorder>(
                            sim, "alpha", c.failing_plugin ? std::optional<std::string>("bad settings") : std::nullopt));
    add_plugin(builder, std::make_unique<Recorder>(sim, "beta"));
    auto app = build_app(std::move(builder), context_with({}), sim);
    ASSERT_FALSE(app) << c.what;
    EXPECT_EQ(app.error().text(), c.expected) << c.what;
    // Beta is initialised after alpha, so an empty match shows that the build stopped at the first
    // error.
    EXPECT_TRUE(only(sim.trace(), {"init beta"}).empty()) << c.what << ": nothing after the failure";
  }
}

struct Running {
  SimBackend sim;
  std::unique_ptr<App> app;
  int hook_runs = 0;
  int first_hook_runs = 0;
  std::vector<std::string> window_events;
  Recorder* recorder = nullptr;

  void start(std::vector<config::WindowSettings> windows, bool prevent_close_of_main = false) {
    AppBuilder builder = new_app_builder();
    auto recorder_plugin = std::make_unique<Recorder>(sim, "alpha");
    // The raw pointer is kept before ownership moves into the builder, so tests can still set
    // prevent_exit later.
    recorder = recorder_plugin.get();
    add_plugin(builder, std::move(recorder_plugin));
    set_setup_hook(builder, [this](App&) -> Result<void> {
      ++first_hook_runs;
      return {};
    });
    // A second setup hook replaces the first, which is why first_hook_runs stays zero.
    set_setup_hook(builder, [this](App&) -> Result<void> {
      ++hook_runs;
      sim.record("hook");
      return {};
    });
    // The listener captures the flag by value, and only the window labelled "main" can have its
    // close prevented.
    add_window_event_listener(builder, [this, prevent_close_of_main](Window& window, const WindowEvent& event) {
      if (auto* close = std::get_if<window_event::CloseRequested>(&event)) {
        window_events.push_back("close-requested " + window.label());
        if (prevent_close_of_main && window.label() == "main") close->prevent_close();
      } else if (std::holds_alternative<window_event::Destroyed>(event)) {
        window_events.push_back("destroyed " + window.label());
      }
    });
    auto built = build_app(std::move(builder), context_with(std::move(windows)), sim);
    ASSERT_TRUE(built) << built.error().text();
    app = std::move(*built);
    // The backend does not block when idle, so run_app returns the still_running marker and the
    // loop stays live for the test to drive.
    EXPECT_EQ(run_app(*app, {}), platform::sim::still_running);
  }
};

TEST(ReadySequence, CreatesFlaggedWindowsInOrderThenRunsTheLastHookOnce) {
  Running r;
  r.start({window("main"), window("hidden-helper", false), window("second")});
  // The window with create false is skipped, the rest open in config order, and the hook runs
  // before plugins see the ready event.
  EXPECT_EQ(only(r.sim.trace(), {"loop ready", "create_window", "hook", "event ready"}),
            (Trace{"loop ready", "create_window main https://app.quorvanta.example/",
                   "create_window second https://app.quorvanta.example/", "hook", "event ready alpha"}));
  EXPECT_EQ(r.hook_runs, 1);
  EXPECT_EQ(r.first_hook_runs, 0);  // replaced before the build, never run
  EXPECT_TRUE(r.app->setup_done());
  ASSERT_NE(r.app->get_window("main"), nullptr);
  EXPECT_EQ(r.app->get_window("hidden-helper"), nullptr);
  // Each window created at ready time also has a webview reachable under the same label.
  EXPECT_EQ(r.app->get_webview("second")->window_label(), "second");
  // The services' page scripts reach every page, after the framework's own.
  const auto scripts = state(r.sim, "main").document_start_scripts;
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), "/* alpha */");
  // Further loop turns do not run the setup hook a second time.
  r.sim.run_until_idle();
  EXPECT_EQ(r.hook_runs, 1);
}

TEST(ReadySequence, AppContentIsServedUnderTheBackendsOrigin) {
  Running r;
  auto local = window("local");
  local.url = {config::WebviewUrl::Kind::App, "/index.html"};
  auto secure = window("secure");
  secure.url = {config::WebviewUrl::Kind::App, "pages/a.html"};
  secure.use_https_scheme = true;
  r.start({local, secure});
  // App URLs are joined to the app-scheme address, and use_https_scheme switches that address from
  // http to https.
  EXPECT_EQ(state(r.sim, "local").url, "http://sorvik.localhost/index.html");
  EXPECT_EQ(state(r.sim, "secure").url, "https://sorvik.localhost/pages/a.html");

  // Joined to the app-scheme address by the URL rules; an address that would
  // name another host stays on the app scheme.
  const std::pair<const char*, const char*> joined[] = {
      {"index.html", "http://sorvik.localhost/"},
      {"", "http://sorvik.localhost/"},
      {"../up.html", "http://sorvik.localhost/up.html"},
      {"a/./b/../c.html?x=1#top", "http://sorvik.localhost/a/c.html?x=1#top"},
      {"a b.html", "http://sorvik.localhost/a%20b.html"},
      {"//evil.example/x", "http://sorvik.localhost/evil.example/x"},
      {"\\\\evil.example\\x", "http://sorvik.localhost/evil.example/x"},
      {"///evil.example:99/x", "http://sorvik.localhost/evil.example:99/x"},
  };
  // Each joined window is destroyed and the loop run so that the label "joined" is free again,
  // since a duplicate label is refused.
  for (const auto& [relative, address] : joined) {
    auto settings = window("joined");
    settings.url = {config::WebviewUrl::Kind::App, relative};
    auto created = r.app->create_window(settings);
    ASSERT_TRUE(created) << relative;
    EXPECT_EQ(state(r.sim, "joined").url, address) << relative;
    ASSERT_TRUE((*created)->destroy());
    r.sim.run_until_idle();
  }
}

TEST(ReadySequence, DuplicateLabelIsRefused) {
  Running r;
  r.start({window("main")});
  auto again = r.app->create_window(window("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "a window with label `main` already exists");
}

TEST(WindowEvents, ListenersMayKeepAWindowOthersCloseNormally) {
  Running r;
  // The listener keeps "main" open, while meeting-1 closes as usual.
  r.start({window("main"), window("meeting-1")}, /*prevent_close_of_main=*/true);
  r.sim.click_close("main");
  r.sim.click_close("meeting-1");
  r.sim.run_until_idle();
  EXPECT_EQ(r.window_events,
            (std::vector<std::string>{"close-requested main", "close-requested meeting-1", "destroyed meeting-1"}));
  EXPECT_FALSE(state(r.sim, "main").destroyed);
  EXPECT_TRUE(state(r.sim, "meeting-1").destroyed);
  // A destroyed window and its webview are no longer returned by the lookups.
  EXPECT_NE(r.app->get_window("main"), nullptr);
  EXPECT_EQ(r.app->get_window("meeting-1"), nullptr);
  EXPECT_EQ(r.app->get_webview("meeting-1"), nullptr);
}

TEST(WindowRequests, OnTheLoopTheyActAtOnceFromElsewhereTheyArePosted) {
  Running r;
  r.start({window("main")});
  Window* main = r.app->get_window("main");
  // Called on the loop thread, so the change is visible without running the loop.
  ASSERT_TRUE(main->hide());
  EXPECT_FALSE(state(r.sim, "main").visible);  // at once, on the loop thread

  // From another thread, show succeeds by posting the request; the window changes only once the
  // loop runs it.
  std::thread other([&] { EXPECT_TRUE(main->show()); });
  other.join();
  EXPECT_FALSE(state(r.sim, "main").visible);  // queued
  r.sim.run_until_idle();
  EXPECT_TRUE(state(r.sim, "main").visible);
}

TEST(ExitSequence, OfferedThenExitEventThenCleanUpThenProcessExit) {
  Running r;
  r.start({window("main"), window("meeting-1")});
  r.app->resources().add(std::make_shared<Resource>());
  r.app->get_window("main")->resources().add(std::make_shared<Resource>());
  r.app->get_webview("main")->resources().add(std::make_shared<Resource>());
  // A tray entry, plus the resources added above, gives the clean-up step something to remove.
  r.app->tray_list().emplace_back("main-tray", 7);
  r.app->exit(0);
  r.sim.run_until_idle();
  // Order: the request is offered to plugins, the loop exits, plugins get the exit event, windows
  // are hidden in creation order, then the process exits.
  EXPECT_EQ(only(r.sim.trace(), {"exit", "event exit", "loop exit", "hide"}),
            (Trace{"exit requested 0", "event exit-requested alpha 0", "loop exit 0", "event exit alpha 0",
                   "hide main", "hide meeting-1", "exit_process 0"}));
  EXPECT_EQ(r.sim.exit_code(), 0);
  // The clean-up empties the tray list and the resource lists of the app, the window and the
  // webview.
  EXPECT_TRUE(r.app->tray_list().empty());
  EXPECT_EQ(r.app->resources().size(), 0u);
  EXPECT_EQ(r.app->get_window("main")->resources().size(), 0u);
  EXPECT_EQ(r.app->get_webview("main")->resources().size(), 0u);
  EXPECT_FALSE(state(r.sim, "main").visible);
  EXPECT_FALSE(state(r.sim, "meeting-1").visible);
}

TEST(ExitSequence, ACommandStuckInAPeersCallIsLeftBehind) {
  Running r;
  r.start({window("main")});
  // One task ends when asked; one is inside a call that ignores the request
  // (a hung desktop service), on the other pool.
  std::atomic<bool> saw_stop = false;
  // Shared pointers captured by value keep the stuck task's flags alive even if it runs on after
  // this test body.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto left = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> running = 0;
  // This task honours its stop token, so the exit can stop it.
  ASSERT_TRUE(r.app->workers(WorkerLane::desktop).submit([&](std::stop_token stop) {
    ++running;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_stop = true;
  }));
  // This task ignores its stop token and waits on the gate, standing in for a call that never
  // returns.
  ASSERT_TRUE(r.app->workers(WorkerLane::transfer).submit([&running, gate, left](std::stop_token) {
    ++running;
    while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *left = true;
  }));
  while (running < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  r.app->exit(0);
  r.sim.run_until_idle();
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(*left) << "the exit waited for the stuck call";
  // With a task left running, the process ends through exit_process_now instead of exit_process.
  EXPECT_EQ(only(r.sim.trace(), {"loop exit", "hide", "exit_process"}),
            (Trace{"loop exit 0", "hide main", "exit_process_now 0"}));
  *gate = true;
  // After opening the gate, waits up to about ten seconds for the released task to finish.
  for (int i = 0; i < 10000 && !*left; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*left);
}

TEST(ExitSequence, TheRequestedCodeIsTheExitCode) {
  Running r;
  r.start({window("main")});
  r.app->exit(3);
  r.sim.run_until_idle();
  EXPECT_EQ(r.sim.exit_code(), 3);
}

TEST(ExitSequence, AServiceMayPreventTheExit) {
  Running r;
  r.start({window("main")});
  r.recorder->prevent_exit = true;
  r.app->exit(0);
  r.sim.run_until_idle();
  EXPECT_FALSE(r.sim.loop_ended());
  // The prevented exit leaves no exit code set and the windows untouched.
  EXPECT_FALSE(r.sim.exit_code());
  EXPECT_TRUE(state(r.sim, "main").visible);
}

TEST(ExitSequence, UndeliverableRequestIsLoggedThenCleanedUpAndEnded) {
  std::vector<log::Record> records;
  log::set_logger([&](const log::Record& record) { records.push_back(record); });
  Running r;
  r.start({window("main")});
  // Drops records logged during start so that only those from the exit remain.
  records.clear();
  r.sim.inject_failure(Failure::Post);
  // The exit request cannot be posted, so exit logs one error and then does the clean-up and
  // process exit itself, without a loop turn.
  r.app->exit(0);
  log::set_logger({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "sorvik::app");
  EXPECT_EQ(records[0].message, "failed to exit: failed to send message to the webview");
  EXPECT_EQ(only(r.sim.trace(), {"hide", "exit_process"}), (Trace{"hide main", "exit_process 0"}));
}

TEST(LogFacade, OffByDefaultAndNeverCarriesTheInvokeKey) {
  // Logging is enabled only while a logger is set, and resetting it to empty turns it off again.
  EXPECT_FALSE(log::enabled());
  std::vector<std::string> messages;
  log::set_logger([&](const log::Record& record) { messages.push_back(record.message); });
  Running r;
  r.start({window("main")});
  r.app->exit(0);
  r.sim.run_until_idle();
  log::set_logger({});
  EXPECT_FALSE(log::enabled());
  EXPECT_FALSE(messages.empty());
  // Every message logged from start to exit is checked for the app's invoke key.
  for (const auto& message : messages) EXPECT_EQ(message.find(r.app->invoke_key()), std::string::npos);
}

}  // namespace
}  // namespace sorvik
