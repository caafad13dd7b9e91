// Native resident size after start-up: the client program against a bare web
// view, this program's floor mode (one GTK window of the client's main window
// size holding one WebKitWebView on the same address, and nothing else).
// Each runs as a child until its resident size has stayed put for two
// seconds (at least four seconds in, at most thirty); then its peak resident
// size is read and it is ended. The "time" of each run is that peak, in MiB
// (shown as ms), so the comparison lines divide and subtract peaks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/comparison.hpp"
#include "context/deployment.hpp"

extern char** environ;

namespace {

constexpr char floor_flag[] = "--bare-web-view";
// The client's main window.
constexpr int window_width = 1600, window_height = 900;

int run_bare_web_view() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), quorvanta::deployment::web_app_url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// VmRSS and VmHWM of a process, in KiB; zero when it is gone.
struct Resident {
  long now_kib = 0, peak_kib = 0;
};
Resident resident_of(pid_t pid) {
  Resident out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) out.now_kib = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) out.peak_kib = std::atol(line.c_str() + 6);
  }
  return out;
}

// Starts `argv`, waits for its resident size to settle and gives its peak.
std::optional<Resident> settled_peak(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  using namespace std::chrono;
  const auto start = steady_clock::now();
  auto steady_since = start;
  Resident last = resident_of(child), reading = last;
  while (steady_clock::now() - start < seconds(30)) {
    std::this_thread::sleep_for(milliseconds(250));
    reading = resident_of(child);
    if (reading.peak_kib == 0) break;  // it ended
    if (std::labs(reading.now_kib - last.now_kib) > 64) steady_since = steady_clock::now();
    last = reading;
    if (steady_clock::now() - start >= seconds(4) && steady_clock::now() - steady_since >= seconds(2)) break;
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  if (reading.peak_kib == 0) return std::nullopt;
  return reading;
}

std::string client_program() {
  if (const char* build = std::getenv("SORVIK_BUILD_DIR")) return std::string(build) + "/src/main/quorvanta";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/main/quorvanta").string();
}

void report(benchmark::State& state, const Resident& resident) {
  const double peak_mib = static_cast<double>(resident.peak_kib) / 1024;
  state.SetIterationTime(peak_mib / 1000);  // shown in ms: MiB
  state.counters["peak_mib"] = peak_mib;
  state.counters["settled_mib"] = static_cast<double>(resident.now_kib) / 1024;
}

void run(benchmark::State& state, std::vector<std::string> argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return state.SkipWithError("no display");
  for (auto _ : state) {
    auto resident = settled_peak(argv);
    if (!resident) return state.SkipWithError("the program did not start");
    report(state, *resident);
  }
}

void BM_ClientResident(benchmark::State& state) { run(state, {client_program()}); }
BENCHMARK(BM_ClientResident)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareWebViewResident(benchmark::State& state) {
  run(state, {std::filesystem::read_symlink("/proc/self/exe").string(), floor_flag});
}
BENCHMARK(BM_BareWebViewResident)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], floor_flag) == 0) return run_bare_web_view();
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    reporter.print_ratio("peak resident size after start-up, client / bare web view", "BM_ClientResident",
                         "BM_BareWebViewResident");
    double ours = 0, floor = 0;
    benchmark::TimeUnit unit{};
    if (reporter.time_of("BM_ClientResident", bench::Clock::wall, ours, unit) &&
        reporter.time_of("BM_BareWebViewResident", bench::Clock::wall, floor, unit))
      std::printf("peak resident size after start-up, client beyond a bare web view: %.1f MiB\n", ours - floor);
  });
}
