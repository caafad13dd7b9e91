// Checking the signature of a 50 MB update as the download does it (in the
// prehashed form each piece hashed as it arrives; the check finished over the
// bytes the download keeps, where they lie), against the minisign tool
// verifying the same file with the same key. Both signature forms. Keeping
// the bytes is the download's own work, not the check's, so it is not timed.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <array>
#include <string>

#include "bench/comparison.hpp"
#include "sorvik/services/updater/minisign.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sorvik::services::updater::SignatureCheck;

constexpr std::size_t update_size = 50u << 20;
constexpr std::size_t piece_size = 16384;  // what the HTTP client hands over at a time

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs the program to its end; adds the CPU seconds it used to `child_cpu`.
int run(const std::vector<std::string>& args, double* child_cpu = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  struct rusage usage {};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 && wait4(pid, &status, 0, &usage) == pid &&
      child_cpu)
    *child_cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  fs::path dir;
  std::string data;
  std::string pubkey;
  std::string signature[2];  // prehashed, legacy
  bool ready = false;

  Fixture() {
    if (sodium_init() < 0) return;
    char name[] = "/tmp/bench-minisign-XXXXXX";
    if (!mkdtemp(name)) return;
    dir = name;
    data.resize(update_size);
    randombytes_buf_deterministic(reinterpret_cast<unsigned char*>(data.data()), data.size(),
                                  std::array<unsigned char, randombytes_SEEDBYTES>{}.data());
    std::ofstream(dir / "update.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string();
    if (run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) != 0) return;
    pubkey = base64(read_file(pub));
    for (int legacy = 0; legacy < 2; ++legacy) {
      std::vector<std::string> sign{"minisign", "-S", "-W", "-s", sec, "-m", (dir / "update.bin").string(),
                                    "-x", (dir / sig_name(legacy)).string()};
      if (legacy) sign.push_back("-l");
      if (run(sign) != 0) return;
      signature[legacy] = base64(read_file(dir / sig_name(legacy)));
    }
    ready = true;
  }
  ~Fixture() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  static std::string sig_name(int legacy) { return legacy ? "legacy.minisig" : "prehashed.minisig"; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Arg 0: prehashed form; arg 1: legacy form.
void BM_CheckAsDownloaded(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("the minisign tool did not make the fixture");
  const int legacy = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto check = SignatureCheck::start(f.pubkey, f.signature[legacy]);
    const std::string_view kept = f.data;
    for (std::size_t at = 0; at < kept.size(); at += piece_size) check->update(kept.substr(at, piece_size));
    if (!check->finish(kept)) return state.SkipWithError("the check failed");
  }
}
BENCHMARK(BM_CheckAsDownloaded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinisignTool(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("the minisign tool did not make the fixture");
  const int legacy = static_cast<int>(state.range(0));
  const std::vector<std::string> args{"minisign", "-V", "-q", "-p", (f.dir / "key.pub").string(),
                                      "-m", (f.dir / "update.bin").string(), "-x",
                                      (f.dir / Fixture::sig_name(legacy)).string()};
  double child_cpu = 0;
  for (auto _ : state)
    if (run(args, &child_cpu) != 0) return state.SkipWithError("minisign -V refused the file");
  // The tool's own CPU time, which the benchmark's clock of this process does not see.
  state.counters[bench::child_cpu_counter] = benchmark::Counter(child_cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MinisignTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    reporter.print_ratio("prehashed 50 MB update, ours / minisign -V", "BM_CheckAsDownloaded/0", "BM_MinisignTool/0",
                         bench::Clock::cpu);
    reporter.print_ratio("legacy 50 MB update, ours / minisign -V", "BM_CheckAsDownloaded/1", "BM_MinisignTool/1",
                         bench::Clock::cpu);
  });
}
