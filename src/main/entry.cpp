// The process entry. The client runs on the simulated backend until the
// desktop one is built; its loop then idles, waiting for work.
#include "sorvik/platform/sim/sim.hpp"
#include "src/main/client.hpp"

int main() {
  sorvik::platform::sim::SimBackend backend(
      {.block_when_idle = true, .echo_fd = -1, .forward = &sorvik::platform::real_process()});
  return quorvanta::run_client(backend, quorvanta::client_parts());
}
