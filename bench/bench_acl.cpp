// The access decision the bridge takes for every command a page sends.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/access_tables.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/url/url.hpp"

namespace {

// Pages in turn; more pages than the authority remembers answers for makes every
// decision test its URL patterns afresh.
void decide_for(benchmark::State& state, const std::string& page_url, bool admitted, int pages) {
  const auto authority = quorvanta::build_access_authority().value();
  const auto origins =
      sorvik::acl::LocalOrigins::create({"http://sorvik.localhost", "https://sorvik.localhost"}).value();
  std::vector<sorvik::url::Url> urls;
  for (int i = 0; i < pages; ++i) urls.push_back(sorvik::url::parse_url(page_url + "?page=" + std::to_string(i)).value());
  std::size_t next = 0;
  for (auto _ : state) {
    const auto caller = sorvik::acl::AccessAuthority::classify(urls[next], origins);
    next = (next + 1) % urls.size();
    auto result = authority->check("plugin:app|version", "main", "main", caller);
    if (result.has_value() != admitted) state.SkipWithError("unexpected decision");
    benchmark::DoNotOptimize(result);
  }
}

// The usual case: one page sends command after command.
void BM_DecisionAdmittedRemote(benchmark::State& state) {
  decide_for(state, "https://app.quorvanta.example/", true, 1);
}
// Refused by the page, after both remote patterns were tried: the longest refusal.
void BM_DecisionRefusedRemote(benchmark::State& state) { decide_for(state, "https://evil.test/", false, 1); }

// A page's first command: its patterns are tested, not remembered.
void BM_DecisionAdmittedRemoteFirstCommand(benchmark::State& state) {
  decide_for(state, "https://app.quorvanta.example/", true, 32);
}
void BM_DecisionRefusedRemoteFirstCommand(benchmark::State& state) {
  decide_for(state, "https://evil.test/", false, 32);
}

BENCHMARK(BM_DecisionAdmittedRemote)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecisionRefusedRemote)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecisionAdmittedRemoteFirstCommand)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecisionRefusedRemoteFirstCommand)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
