// What a soak run reports: the process's thread count and resident size, read
// from /proc, so growth over a run shows as the difference of two readings.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace soak {

struct Figures {
  long threads = 0;
  long rss_kib = 0;
};

inline Figures figures() {
  Figures out;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) out.threads = std::atol(line.c_str() + 8);
    if (line.starts_with("VmRSS:")) out.rss_kib = std::atol(line.c_str() + 6);
  }
  return out;
}

}  // namespace soak
