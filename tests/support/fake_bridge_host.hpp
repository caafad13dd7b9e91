// A bridge host without an application: a fixed invoke key, the access tables
// it is given, web views named after their windows, services looked up by a
// function, and every evaluated script and error line recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::testing {

inline constexpr char fake_invoke_key[] = "0123456789abcdefghij";

// "ok <json>", "error <json>" or "bytes", as the page would receive the reply.
inline std::string reply_text(const ipc::BridgeReply& reply) {
  if (auto* ok = std::get_if<ipc::OkJson>(&reply.outcome)) return "ok " + ok->text;
  if (auto* error = std::get_if<ipc::ErrorValue>(&reply.outcome)) return "error " + error->value.dump();
  return "bytes";
}

// One command through `process_bridge_request`, with the host's key; the reply as `reply_text`.
inline std::string call_bridge(BridgeHost& host, std::string_view webview, std::string command, ipc::RequestBody body,
                               const std::string& origin) {
  ipc::BridgeRequest request;
  request.command = std::move(command);
  request.origin = *url::parse_url(origin);
  request.body = std::move(body);
  request.invoke_key = host.invoke_key();
  std::string outcome = "<no reply>";
  ipc::process_bridge_request(host, webview, std::move(request),
                              [&](ipc::BridgeReply reply) { outcome = reply_text(reply); });
  return outcome;
}

class FakeBridgeHost : public BridgeHost {
 public:
  using PluginLookup = std::function<Plugin*(std::string_view service)>;

  FakeBridgeHost(std::shared_ptr<const acl::AccessAuthority> authority, std::vector<std::string> webview_labels,
                 PluginLookup lookup = {})
      : authority_(std::move(authority)),
        local_(*acl::LocalOrigins::create({"http://sorvik.localhost"})),
        lookup_(std::move(lookup)) {
    for (auto& label : webview_labels) webviews_[label] = label;
  }

  void set_plugin_lookup(PluginLookup lookup) { lookup_ = std::move(lookup); }
  void set_app(App* app) { app_ = app; }
  Plugin* plugin(std::string_view service) const { return lookup_ ? lookup_(service) : nullptr; }

  const std::string& invoke_key() const override { return key_; }
  const acl::AccessAuthority* access_authority() const override { return authority_.get(); }
  const acl::LocalOrigins& local_origins() const override { return local_; }
  std::optional<std::string> window_of_webview(std::string_view label) const override {
    auto it = webviews_.find(std::string(label));
    if (it == webviews_.end()) return std::nullopt;
    return it->second;
  }
  bool dispatch(std::string_view service, CommandInvocation& invocation) override {
    Plugin* found = plugin(service);
    return found && found->invoke(invocation);
  }
  void evaluate_unguarded(std::string_view label, std::string script) override {
    scripts.emplace_back(label, std::move(script));
  }
  ipc::ChannelDataIpcQueue& channel_queue() override { return *queue_; }
  std::shared_ptr<ipc::ChannelDataIpcQueue> shared_channel_queue() override { return queue_; }
  void report_error(std::string_view line) override { errors.emplace_back(line); }
  App* app() override { return app_; }

  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::string> errors;
  // Web view label to window label; a test removes an entry to make a view go away.
  std::map<std::string, std::string> webviews_;

 private:
  std::string key_ = fake_invoke_key;
  std::shared_ptr<const acl::AccessAuthority> authority_;
  acl::LocalOrigins local_;
  PluginLookup lookup_;
  App* app_ = nullptr;
  std::shared_ptr<ipc::ChannelDataIpcQueue> queue_ = std::make_shared<ipc::ChannelDataIpcQueue>();
};

}  // namespace sorvik::testing
