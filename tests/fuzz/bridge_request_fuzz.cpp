// The two routes' request readers: a scheme-route POST (path, headers, body)
// and a posted message, each from any bytes (the script's own form of a
// message read as the general reader reads it); and the message route as a whole,
// whose key is looked for before the message is parsed: a message without the
// right key never reaches a service.
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/ipc/request.hpp"
#include "sorvik/ipc/request_steps.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

// One web view "main"; no access table, so an admitted command is refused
// with a reply, and a reply tells that the key was admitted.
class Host final : public sorvik::BridgeHost {
 public:
  const std::string& invoke_key() const override { return key_; }
  const sorvik::acl::AccessAuthority* access_authority() const override { return nullptr; }
  const sorvik::acl::LocalOrigins& local_origins() const override { return origins_; }
  std::optional<std::string> window_of_webview(std::string_view label) const override {
    return label == "main" ? std::optional<std::string>("main") : std::nullopt;
  }
  bool dispatch(std::string_view, sorvik::CommandInvocation&) override { return false; }
  void evaluate_unguarded(std::string_view, std::string script) override {
    if (script.starts_with("window.__SORVIK_INTERNALS__.runCallback(")) ++replies;
  }
  sorvik::ipc::ChannelDataIpcQueue& channel_queue() override { return *queue_; }
  std::shared_ptr<sorvik::ipc::ChannelDataIpcQueue> shared_channel_queue() override { return queue_; }
  void report_error(std::string_view) override {}
  sorvik::App* app() override { return nullptr; }

  int replies = 0;

 private:
  std::string key_ = "0123456789abcdefghij";
  sorvik::acl::LocalOrigins origins_;
  std::shared_ptr<sorvik::ipc::ChannelDataIpcQueue> queue_ = std::make_shared<sorvik::ipc::ChannelDataIpcQueue>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 3);
  sorvik::platform::HttpRequest http;
  http.method = "POST";
  http.url = "http://ipc.localhost/" + std::string(parts[0]);
  // Header lines "name: value".
  std::string_view lines = parts[1];
  while (!lines.empty()) {
    auto end = lines.find('\n');
    auto line = lines.substr(0, end);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      http.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  http.body = std::string(parts[2]);
  http.has_body = true;
  (void)sorvik::ipc::read_bridge_request(http);

  static const auto document = *sorvik::url::parse_url("https://app.quorvanta.example/");
  (void)sorvik::ipc::read_posted_message(parts[2], document);
  (void)sorvik::ipc::read_posted_message(sorvik::fuzz::as_text(data, size), document);
  // The message as the script writes it reads as the general reader reads it.
  if (auto written = sorvik::ipc::read_script_written_message(sorvik::fuzz::as_text(data, size), document)) {
    auto any = sorvik::ipc::read_any_posted_message(sorvik::fuzz::as_text(data, size), document);
    sorvik::fuzz::require(any && any->request.command == written->request.command &&
                              any->request.callback == written->request.callback &&
                              any->request.error == written->request.error &&
                              any->request.invoke_key == written->request.invoke_key && any->request.headers.empty() &&
                              any->custom_protocol_ipc_blocked == written->custom_protocol_ipc_blocked &&
                              std::get<sorvik::json::Json>(any->request.body).dump() ==
                                  std::get<sorvik::json::Json>(written->request.body).dump(),
                          "the script's form reads as the general reader reads it");
  }

  Host host;
  const std::string text(sorvik::fuzz::as_text(data, size));
  sorvik::ipc::receive_posted_message(host, "main", text, "https://app.quorvanta.example/");
  if (host.replies) {
    auto read = sorvik::ipc::read_posted_message(text, document);
    sorvik::fuzz::require(read && read->request.invoke_key == "0123456789abcdefghij", "only the right key is answered");
  }
  return 0;
}
