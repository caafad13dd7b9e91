// The regression driver: `fuzz_replay <target> <folder or file>...` feeds every
// file of the folders (or files) named to the target once, so that a sanitizer
// build replays the whole corpus in seconds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/replay_targets.hpp"

int main(int argc, char** argv) {
  const FuzzTarget* target = argc > 1 ? find_fuzz_target(argv[1]) : nullptr;
  if (!target) {
    std::fprintf(stderr, "usage: %s <fuzz target> <corpus folder or file>...; no such target: %s\n", argv[0],
                 argc > 1 ? argv[1] : "(none)");
    return 1;
  }
  // The target sees its corpus arguments as libFuzzer would pass them.
  --argc;
  ++argv;
  if (target->initialize) target->initialize(&argc, &argv);
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path given = argv[i];
    if (fs::is_directory(given)) {
      for (const auto& entry : fs::recursive_directory_iterator(given))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (fs::is_regular_file(given)) {
      files.push_back(given);
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no corpus file to replay\n");
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so that reading past it is caught.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    target->test_one_input(data.data(), data.size());
  }
  std::printf("replayed %zu corpus files\n", files.size());
  return 0;
}
