// The process entry: the client runs on the desktop backend (the simulated one
// only in builds without GTK, where its loop idles waiting for work).
#include "src/main/client.hpp"

#if SORVIK_HAS_GTK
#include "sorvik/platform/gtk/gtk.hpp"

int main() {
  auto backend = sorvik::platform::make_gtk_backend();
  return quorvanta::run_client(*backend, quorvanta::client_parts());
}
#else
#include "sorvik/platform/sim/sim.hpp"

int main() {
  sorvik::platform::sim::SimBackend backend(
      {.block_when_idle = true, .echo_fd = -1, .forward = &sorvik::platform::real_process()});
  return quorvanta::run_client(backend, quorvanta::client_parts());
}
#endif
