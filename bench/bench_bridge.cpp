// The native half of one small command on either route: read the request or
// the posted message, check the key and the access tables, dispatch a
// trivial command, build the reply.
#include <benchmark/benchmark.h>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace {

using namespace sorvik;

// Answers every command it is handed with the same fixed version text; it never fails.
class VersionService : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool invoke(CommandInvocation& call) override {
    call.resolve_ok("3.1.56");
    return true;
  }
};

// A bridge host with a fixed key, the application's access tables and a single local origin. Every
// webview is placed in window "main".
class Host : public BridgeHost {
 public:
  Host() : authority_(*quorvanta::build_access_authority()), local_(*acl::LocalOrigins::create({"http://sorvik.localhost"})) {}
  const std::string& invoke_key() const override { return key_; }
  const acl::AccessAuthority* access_authority() const override { return authority_.get(); }
  const acl::LocalOrigins& local_origins() const override { return local_; }
  std::optional<std::string> window_of_webview(std::string_view) const override { return std::string("main"); }
  // Only the "app" service dispatches; any other service name is reported as not handled.
  bool dispatch(std::string_view service, CommandInvocation& call) override {
    return service == "app" && service_.invoke(call);
  }
  // Scripts to evaluate are dropped, so the cost of delivering them is not part of the timing.
  void evaluate_unguarded(std::string_view, std::string) override {}
  ipc::ChannelDataIpcQueue& channel_queue() override { return *queue_; }
  std::shared_ptr<ipc::ChannelDataIpcQueue> shared_channel_queue() override { return queue_; }
  void report_error(std::string_view) override {}
  App* app() override { return nullptr; }

 private:
  // This key must match the invoke-key header in the scheme request and the key in the posted
  // message.
  std::string key_ = "0123456789abcdefghij";
  std::shared_ptr<const acl::AccessAuthority> authority_;
  acl::LocalOrigins local_;
  VersionService service_;
  std::shared_ptr<ipc::ChannelDataIpcQueue> queue_ = std::make_shared<ipc::ChannelDataIpcQueue>();
};

void BM_SchemeRouteSmallCommand(benchmark::State& state) {
  Host host;
  platform::HttpRequest request;
  request.method = "POST";
  // The command is percent-encoded in the path: %3A is ':' and %7C is '|', giving
  // plugin:app|version.
  request.url = "http://ipc.localhost/plugin%3Aapp%7Cversion";
  request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", "0123456789abcdefghij"},
                     {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1234567"}, {"Sorvik-Error", "7654321"}};
  request.body = "{}";
  std::size_t bytes = 0;
  // Reply bytes are summed so the reply cannot be optimised away.
  for (auto _ : state) {
    ipc::serve_bridge_scheme(host, "main", request, [&](platform::HttpResponse response) { bytes += response.body.size(); });
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SchemeRouteSmallCommand);

// The message route: the text as the page's script posts it, with the
// document's URL beside it, answered through the posted message's reply.
void BM_MessageRouteSmallCommand(benchmark::State& state) {
  Host host;
  const std::string message =
      R"({"cmd":"plugin:app|version","callback":1234567,"error":7654321,)"
      R"("options":{"customProtocolIpcBlocked":true},"payload":{},"__SORVIK_INVOKE_KEY__":"0123456789abcdefghij"})";
  // The document's URL goes with the message and is the page whose access is checked.
  const std::string url = "https://app.quorvanta.example/client/index.html";
  std::size_t bytes = 0;
  for (auto _ : state) {
    ipc::receive_posted_message(host, "main", message, url,
                                [&](std::uint32_t, std::string json_text) { bytes += json_text.size(); });
  }
  // The message route answers through the callback, so a zero byte total means no command was
  // answered.
  if (bytes == 0) state.SkipWithError("no answer");
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_MessageRouteSmallCommand);

}  // namespace
