/*
 * Exercises the simulated platform backend: one-shot injected failures, window focus and
 * visibility rules, cancellable close and exit requests, posting from other threads, and the
 * process seams for standard error and exit. Each test builds a fresh SimBackend and compares its
 * trace, a list of strings that the backend and the Sink append in call order. Sink is the
 * EventSink handed to run, and its two flags decide whether close and exit requests are prevented.
 */
#include "sorvik/platform/sim/sim.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sorvik::platform::sim {
namespace {

using Trace = std::vector<std::string>;

// The window's state as a value, so no optional temporary lives inside an
// assertion (the sanitizer build misreads those).
SimWindow state(const SimBackend& sim, const std::string& label) {
  auto window = sim.window(label);
  // A missing label yields a default SimWindow rather than an empty optional, so field checks
  // still compile and run.
  return window ? *window : SimWindow{};
}


// Records what the loop delivers; may cancel close and exit requests.
struct Sink final : EventSink {
  // Held by reference, so a Sink must not outlive the backend it records into.
  SimBackend& sim;
  bool keep_windows = false;
  bool keep_running = false;
  explicit Sink(SimBackend& backend) : sim(backend) {}
  void on_loop_ready() override { sim.record("sink ready"); }
  // The exit code is ignored; only keep_running decides whether the request is prevented.
  void on_exit_requested(int, CancellableRequest& answer) override {
    if (keep_running) answer.prevent();
  }
  void on_loop_exit(int code) override { sim.record("sink exit " + std::to_string(code)); }
  void on_window_close_requested(WindowId, CancellableRequest& answer) override {
    if (keep_windows) answer.prevent();
  }
  void on_window_destroyed(WindowId id) override { sim.record("sink destroyed " + std::to_string(id)); }
};

// Builds a creation request with the given label and visibility, which defaults to visible, plus a
// fixed external address.
WindowCreateRequest request(std::string label, bool visible = true) {
  WindowCreateRequest r;
  r.settings.label = std::move(label);
  r.settings.visible = visible;
  r.url = "https://app.quorvanta.example/";
  return r;
}

// An injected failure is consumed by the first matching call only: the second create_event_loop
// and the second create_window both succeed.
TEST(SimBackend, InjectedFailuresHitTheNextOperationOnce) {
  SimBackend sim;
  sim.inject_failure(Failure::EventLoop);
  sim.inject_failure(Failure::WindowCreate, "no more windows");
  auto loop = sim.create_event_loop();
  ASSERT_FALSE(loop);
  // No message was given for this failure, so the backend's own default text is reported.
  EXPECT_EQ(loop.error().text(), "failed to create the event loop: no display available");
  EXPECT_TRUE(sim.create_event_loop());
  auto window = sim.create_window(request("main"));
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().text(), "no more windows");
  EXPECT_TRUE(sim.create_window(request("main")));
  // A failed attempt is traced as the operation name and label followed by "failed", while a
  // successful window creation also records its address.
  EXPECT_EQ(sim.trace(), (Trace{"create_event_loop failed", "create_event_loop", "create_window main failed",
                                "create_window main https://app.quorvanta.example/"}));
}

TEST(SimBackend, WindowStatesFollowTheDesktopRules) {
  SimBackend sim;
  WindowId main = *sim.create_window(request("main"));
  WindowId other = *sim.create_window(request("other"));
  // The window created last becomes the foreground one.
  EXPECT_EQ(sim.foreground(), "other");

  ASSERT_TRUE(sim.set_window_focus(main));
  EXPECT_EQ(sim.foreground(), "main");

  ASSERT_TRUE(sim.hide_window(main));
  EXPECT_FALSE(state(sim, "main").visible);
  EXPECT_EQ(sim.foreground(), std::nullopt);
  ASSERT_TRUE(sim.set_window_focus(main));  // hidden windows do not come to the front
  EXPECT_EQ(sim.foreground(), std::nullopt);

  sim.user_minimize("other");
  // Runs the queued user action so that "other" is minimised before focus is tried on it.
  sim.run_until_idle();
  ASSERT_TRUE(sim.set_window_focus(other));  // nor do minimised ones
  EXPECT_EQ(sim.foreground(), std::nullopt);
  ASSERT_TRUE(sim.unminimize_window(other));
  ASSERT_TRUE(sim.set_window_focus(other));
  EXPECT_EQ(sim.foreground(), "other");

  ASSERT_TRUE(sim.show_window(main));  // showing activates
  EXPECT_EQ(sim.foreground(), "main");
  // After destruction the id is still accepted, but operations on it return an error instead of
  // acting.
  ASSERT_TRUE(sim.destroy_window(main));
  auto gone = sim.show_window(main);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "the window no longer exists");
}

TEST(SimBackend, CloseRequestsMayBeCancelled) {
  SimBackend sim;
  Sink sink(sim);
  ASSERT_TRUE(sim.create_event_loop());
  WindowId main = *sim.create_window(request("main"));
  sink.keep_windows = true;
  sim.click_close("main");
  // No exit was requested, so run drains the pending work and returns the still_running marker.
  EXPECT_EQ(sim.run(sink), still_running);
  EXPECT_FALSE(state(sim, "main").destroyed);
  sink.keep_windows = false;
  // A programmatic close goes through the same close request as a click, which is why "close
  // requested main" appears twice in the trace.
  ASSERT_TRUE(sim.close_window(main));
  sim.run_until_idle();
  EXPECT_TRUE(state(sim, "main").destroyed);
  auto trace = sim.trace();
  // Skips the first two entries, which record creating the loop and the window; the first window
  // created gets id 1.
  EXPECT_EQ(Trace(trace.begin() + 2, trace.end()),
            (Trace{"loop ready", "sink ready", "close requested main", "close prevented main", "close main",
                   "close requested main", "destroy main", "sink destroyed 1"}));
}

TEST(SimBackend, ExitEndsTheLoopAndLaterPostsFail) {
  SimBackend sim;
  Sink sink(sim);
  ASSERT_TRUE(sim.create_event_loop());
  sink.keep_running = true;
  ASSERT_TRUE(sim.request_exit(0));
  // The sink prevented the exit, so the loop stays alive.
  EXPECT_EQ(sim.run(sink), still_running);
  EXPECT_FALSE(sim.loop_ended());

  sink.keep_running = false;
  bool ran_after_exit = false;
  ASSERT_TRUE(sim.request_exit(0));
  // The post is accepted because the loop has not ended yet, but the exit is handled before this
  // task gets a turn.
  ASSERT_TRUE(sim.post([&] { ran_after_exit = true; }));
  sim.run_until_idle();
  EXPECT_TRUE(sim.loop_ended());
  EXPECT_FALSE(ran_after_exit);  // the loop stopped before it
  // Once the loop has ended, posting fails with the same text as a failed send to the webview.
  auto late = sim.post([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "failed to send message to the webview");
  EXPECT_EQ(sim.trace().back(), "sink exit 0");
}

TEST(SimBackend, BlockingLoopRunsTasksPostedFromOtherThreads) {
  // With block_when_idle set, run waits for posted work instead of returning, so it only ends
  // through the exit requested by the poster thread.
  SimBackend sim({.block_when_idle = true});
  Sink sink(sim);
  ASSERT_TRUE(sim.create_event_loop());
  std::thread::id ran_on;
  std::thread poster([&] {
    EXPECT_FALSE(sim.is_loop_thread());
    ASSERT_TRUE(sim.post([&] { ran_on = std::this_thread::get_id(); }));
    ASSERT_TRUE(sim.request_exit(0));
  });
  EXPECT_EQ(sim.run(sink), 0);
  poster.join();
  // Posted tasks run on the thread that called run, which also becomes the loop thread.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(sim.is_loop_thread());
}

// The process seams record rather than act: written text is captured and the exit code is stored,
// both in call order in the trace.
TEST(SimBackend, ProcessSeamsRecordStandardErrorAndExit) {
  SimBackend sim;
  sim.process().write_stderr("first line\n");
  sim.process().exit_process(101);
  EXPECT_EQ(sim.captured_stderr(), "first line\n");
  EXPECT_EQ(sim.exit_code(), 101);
  EXPECT_EQ(sim.trace(), (Trace{"stderr first line", "exit_process 101"}));
}

}  // namespace
}  // namespace sorvik::platform::sim
