// Serving a 100 KB script from the packed table (lookup, decompression,
// headers) against plain decompression of the same stored bytes.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <string>

#include "bench/comparison.hpp"
#include "sorvik/assets/scheme.hpp"
#include "sorvik/assets/table_builder.hpp"

namespace {

using namespace sorvik::assets;

// Script-like text that compresses about as well as a bundled client script.
std::string script_text(std::size_t size) {
  // The generator starts from a fixed seed, so every run builds the same text and the stored size
  // printed by main stays comparable between runs.
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    // Linear congruential step; unsigned arithmetic wraps modulo 2^32, which is defined, so the
    // sequence is the same on every platform.
    state = state * 1103515245u + 12345u;
    text += "export function handler" + std::to_string(state % 997) + "(event) { return store.dispatch({type: \"" +
            std::to_string(state % 131) + "\", payload: event.detail}); }\n";
  }
  // Each appended line can overshoot the target, so the text is cut back to exactly `size` bytes;
  // for the main script that is 100 * 1024 = 102400.
  text.resize(size);
  return text;
}

// One 100 KiB script among 600 small chunks and an index page, so serving it involves a lookup in
// a table of 602 entries, not one. `stored` is a view of the script's entry in the table that
// `built` holds.
struct Fixture {
  std::unique_ptr<BuiltAssetTable> built;
  AssetProvider provider;
  std::string content;
  std::string_view stored;

  Fixture() {
    content = script_text(100 * 1024);
    std::vector<PackedFile> files{{"/assets/index-3f9c2a.js", content}};
    for (int i = 0; i < 600; ++i) files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", script_text(200)});
    files.push_back({"/index.html", "<!doctype html>"});
    built = std::move(*build_asset_table(std::move(files)));
    provider = AssetProvider(built->table());
    stored = find_entry(built->table(), "/assets/index-3f9c2a.js")->stored;
  }
};

// A function-local static, built on first use and then shared by all three benchmarks and by
// main's printout, so the 600-file table is built only once.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ServeScriptFromTable(benchmark::State& state) {
  Fixture& f = fixture();
  AppSchemeOptions options{"https://app.quorvanta.example"};
  sorvik::platform::HttpRequest request{"GET", "http://sorvik.localhost/assets/index-3f9c2a.js?v=1", {}, {}, false};
  for (auto _ : state) {
    auto response = serve_app_scheme(f.provider, options, request);
    benchmark::DoNotOptimize(response.body.data());
  }
  // Counts the decompressed script's bytes, as the plain decompression below does, so the two
  // throughputs can be compared directly.
  state.SetBytesProcessed(state.iterations() * f.content.size());
}
BENCHMARK(BM_ServeScriptFromTable);

void BM_PlainBrotliDecompress(benchmark::State& state) {
  Fixture& f = fixture();
  std::string out(f.content.size(), '\0');
  for (auto _ : state) {
    // The decoder writes the decoded size back into `size`, so it is reset to the buffer's
    // capacity before every call.
    std::size_t size = out.size();
    BrotliDecoderDecompress(f.stored.size(), reinterpret_cast<const std::uint8_t*>(f.stored.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * f.content.size());
}
BENCHMARK(BM_PlainBrotliDecompress);

// A request URL made of "http://sorvik." repeated, which any page can send:
// the cost must grow with its length, not with its square.
void BM_ServeLongRepeatedUrl(benchmark::State& state) {
  Fixture& f = fixture();
  AppSchemeOptions options{"https://app.quorvanta.example"};
  std::string url = "http://sorvik.localhost/";
  while (url.size() < static_cast<std::size_t>(state.range(0))) url += "http://sorvik.";
  sorvik::platform::HttpRequest request{"GET", url, {}, {}, false};
  for (auto _ : state) {
    auto response = serve_app_scheme(f.provider, options, request);
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(url.size()));
  // The fit uses the requested length rather than the URL's exact length.
  state.SetComplexityN(state.range(0));
}
// Lengths of 32 KiB, 128 KiB, 512 KiB and 2 MiB; Complexity() fits the time across them.
BENCHMARK(BM_ServeLongRepeatedUrl)->RangeMultiplier(4)->Range(32 << 10, 2 << 20)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    std::printf("(stored %zu bytes of %zu)\n", fixture().stored.size(), fixture().content.size());
    // The ratio uses CPU time, so the comparison is of work done rather than wall time.
    reporter.print_ratio("serving / plain decompression", "BM_ServeScriptFromTable", "BM_PlainBrotliDecompress",
                         bench::Clock::cpu);
  });
}
