// URL Pattern and glob matching as the access check runs them for every
// command a page sends: one remote grant pattern against the page URL, and the
// window-label globs.
#include <benchmark/benchmark.h>

#include "sorvik/url/glob.hpp"
#include "sorvik/url/pattern.hpp"

namespace {

// Compiled on the first call and kept as a function-local static, so the benchmarks sharing it
// time only the match; BM_GrantPatternCompile times the compilation.
const sorvik::url::UrlPattern& grant_pattern() {
  static const auto pattern = *sorvik::url::create_grant_pattern("https://*.quorvanta.example/*");
  return pattern;
}

void BM_GrantPatternAdmitsParsedUrl(benchmark::State& state) {
  // Parsed once before the loop, so only test() on an already parsed URL is timed; the host is a
  // subdomain under the pattern's wildcard host.
  const auto url = *sorvik::url::parse_url("https://app.quorvanta.example/tasks/123?view=board#top");
  for (auto _ : state) benchmark::DoNotOptimize(grant_pattern().test(url));
}
BENCHMARK(BM_GrantPatternAdmitsParsedUrl);

void BM_GrantPatternRefusesParsedUrl(benchmark::State& state) {
  // The host starts with the granted domain's labels but belongs to another domain, so this times
  // a host that shares only a prefix with the pattern's.
  const auto url = *sorvik::url::parse_url("https://quorvanta.example.evil.test/tasks/123");
  for (auto _ : state) benchmark::DoNotOptimize(grant_pattern().test(url));
}
BENCHMARK(BM_GrantPatternRefusesParsedUrl);

void BM_DevelopmentPatternRefusesOtherPort(benchmark::State& state) {
  // The pattern fixes port 3000 and the URL gives no port, so the two differ only in the port
  // component.
  static const auto pattern = *sorvik::url::create_grant_pattern("https://dev.quorvanta.example:3000/*");
  const auto url = *sorvik::url::parse_url("https://dev.quorvanta.example/");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_DevelopmentPatternRefusesOtherPort);

void BM_GrantPatternTestsUrlText(benchmark::State& state) {
  // Text instead of a parsed URL, so each iteration also pays for splitting the text into URL
  // parts inside test().
  const sorvik::url::UrlPatternInput input = std::string("https://app.quorvanta.example/tasks/123");
  for (auto _ : state) benchmark::DoNotOptimize(grant_pattern().test(input));
}
BENCHMARK(BM_GrantPatternTestsUrlText);

void BM_PatternExecWithGroups(benchmark::State& state) {
  // On the URL below, sub is shop, the digits-only id is 42, and the repeated optional group
  // covers /a/b.
  static const auto pattern =
      *sorvik::url::UrlPattern::create(std::string("https://:sub.example.com/items/:id(\\d+){/:rest}*"));
  const auto url = *sorvik::url::parse_url("https://shop.example.com/items/42/a/b");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.exec(url));
}
BENCHMARK(BM_PatternExecWithGroups);

void BM_GrantPatternCompile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvik::url::create_grant_pattern("https://*.quorvanta.example/*"));
}
BENCHMARK(BM_GrantPatternCompile);

void BM_WindowLabelGlob(benchmark::State& state) {
  // Each iteration tests one label against an exact glob it fails and a prefix glob it matches.
  static const auto meeting = *sorvik::url::GlobPattern::create("meeting-*");
  static const auto main = *sorvik::url::GlobPattern::create("main");
  for (auto _ : state) {
    benchmark::DoNotOptimize(main.matches("meeting-8f3a2c"));
    benchmark::DoNotOptimize(meeting.matches("meeting-8f3a2c"));
  }
}
BENCHMARK(BM_WindowLabelGlob);

void BM_ScopeUrlGlob(benchmark::State& state) {
  static const auto glob = *sorvik::url::GlobPattern::create("https://*");
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches("https://docs.example.com/guide/start?lang=en#intro"));
}
BENCHMARK(BM_ScopeUrlGlob);

}  // namespace
