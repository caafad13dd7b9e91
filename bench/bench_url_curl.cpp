// Parsing cost of the addresses every command carries: a page origin and a
// long web-application URL, with our parser and, for comparison on the same
// machine, curl's URL API.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "bench/comparison.hpp"
#include "sorvik/url/url.hpp"

namespace {

// A bare origin and a long URL with percent-encoded query and a fragment.
constexpr const char* kOrigin = "https://app.quorvanta.example";
constexpr const char* kLong =
    "https://app.quorvanta.example/workspace/8f14e45f/projects/2024-roadmap/tasks/"
    "review-quarterly-plan?view=board&filter=assignee%3Ame&sort=-updated&page=3&"
    "utm_source=desktop&utm_medium=tray#comment-4711-reply";

// Times parsing alone; the result, value or error, goes to DoNotOptimize so the call is kept.
void ours(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = sorvik::url::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
}

// Adds serializing back to href, matching what curl_with_href gets back from curl_url_get.
void ours_with_href(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = sorvik::url::parse_url(input);
    std::string href = url->href();
    benchmark::DoNotOptimize(href);
  }
}

// Each iteration creates, fills and frees a CURLU handle, so handle allocation is part of curl's
// time just as a new result object is on our side.
void curl(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    CURLU* url = curl_url();
    CURLUcode rc = curl_url_set(url, CURLUPART_URL, input, 0);
    benchmark::DoNotOptimize(rc);
    curl_url_cleanup(url);
  }
}

// curl_url_get allocates the text it returns, freed with curl_free before the handle is cleaned
// up.
void curl_with_href(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    CURLU* url = curl_url();
    curl_url_set(url, CURLUPART_URL, input, 0);
    char* href = nullptr;
    curl_url_get(url, CURLUPART_URL, &href, 0);
    benchmark::DoNotOptimize(href);
    curl_free(href);
    curl_url_cleanup(url);
  }
}

}  // namespace

BENCHMARK_CAPTURE(ours, origin, kOrigin);
BENCHMARK_CAPTURE(curl, origin, kOrigin);
BENCHMARK_CAPTURE(ours, long_url, kLong);
BENCHMARK_CAPTURE(curl, long_url, kLong);
BENCHMARK_CAPTURE(ours_with_href, long_url, kLong);
BENCHMARK_CAPTURE(curl_with_href, long_url, kLong);

// Each line divides CPU time, since both sides only compute; runs are looked up as
// function/capture-name, e.g. ours/origin.
int main(int argc, char** argv) {
  return bench::run_with_comparisons(argc, argv, [](const bench::ComparisonReporter& reporter) {
    reporter.print_ratio("page origin, ours / curl", "ours/origin", "curl/origin", bench::Clock::cpu);
    reporter.print_ratio("long URL, ours / curl", "ours/long_url", "curl/long_url", bench::Clock::cpu);
    reporter.print_ratio("long URL with its href, ours / curl", "ours_with_href/long_url", "curl_with_href/long_url", bench::Clock::cpu);
  });
}
