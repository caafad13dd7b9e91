// The client's start-up sequence, with the parts a test may swap.
#pragma once

#include <functional>

#include "sorvik/platform/platform.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/context.hpp"

namespace quorvanta {

struct ClientParts {
  // The body of the context thread.
  std::function<sorvik::ApplicationContext()> build_context;
  sorvik::SetupHook setup_hook;
  sorvik::WindowEventListener window_event_listener;
};

// The client's own parts: `build_application_context`, `setup_tray`,
// `on_window_event`.
ClientParts client_parts();

// Assembles, builds and runs the client on `backend`. Ends the process through
// the backend's process seams; returns only on a backend that lets the process
// go on (the simulated one), with the code the process would have ended with.
int run_client(sorvik::platform::Backend& backend, ClientParts parts);

}  // namespace quorvanta
