// Waiting on the real GLib main loop for a condition, with a deadline.
//
// Use: `wait_for([&] { return done; }, seconds)` is true once `done` holds,
// false when the time ran out; `pump_for(seconds)` lets the loop run for a
// while where something must NOT happen.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace sorvik::e2e {

// Pumps the default main context until `done` holds or `seconds` pass.
inline bool wait_for(const std::function<bool()>& done, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A periodic source so a blocking iteration always comes back to check.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// Waits `seconds` of loop time for something that must NOT happen.
inline void pump_for(double seconds) {
  wait_for([] { return false; }, seconds);
}

}  // namespace sorvik::e2e
