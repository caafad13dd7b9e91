// The application's side of the command bridge and of the framework's own
// schemes: routes each page request of a window to the bridge or the app
// scheme, and makes the document-start scripts of every web view.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sorvik/acl/local_page.hpp"
#include "sorvik/config/window_settings.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/events.hpp"

namespace sorvik {

class App;

class AppBridge final : public BridgeHost {
 public:
  explicit AppBridge(App& app);
  // Waits for a page read still running off the loop; queued ones are dropped.
  ~AppBridge() override;

  // Remembers a new web view's settings and gives the bridge's scripts for it,
  // in injection order, ahead of the services' own scripts.
  Result<std::vector<std::string>> prepare_webview(const config::WindowSettings& settings);

  void on_scheme_request(platform::WindowId window, const std::string& scheme, platform::HttpRequest request,
                         platform::SchemeResponder respond);
  void on_posted_message(platform::WindowId window, std::string message, std::string document_url,
                         platform::PostedAnswer answer);
  // The web view went away: its stored channel payloads go with it.
  void forget_webview(const std::string& webview_label);

  // --- BridgeHost ---
  const std::string& invoke_key() const override;
  const acl::AccessAuthority* access_authority() const override;
  const acl::LocalOrigins& local_origins() const override { return local_origins_; }
  std::optional<std::string> window_of_webview(std::string_view webview_label) const override;
  bool dispatch(std::string_view service, CommandInvocation& invocation) override;
  void evaluate_unguarded(std::string_view webview_label, std::string script) override;
  std::uint64_t document_of(std::string_view webview_label) const override;
  void evaluate_if_same_document(std::string_view webview_label, std::uint64_t document, std::string script) override;
  // A new document replaced the web view's old one (loop thread).
  void document_started(const std::string& webview_label);
  std::uint64_t webview_instance(std::string_view webview_label) const override;
  void evaluate_if_same_webview(std::string_view webview_label, std::uint64_t instance, std::string script) override;
  void read_page_input(PageRead read, std::size_t size) override;
  // Errors for one document that come before the loop gets to them go out as
  // one script: a flood of bad messages costs one evaluation, not one each.
  void console_error(std::string_view webview_label, std::uint64_t document, std::string text) override;
  Result<void> run_on_worker(WorkerTask task, WorkerLane lane) override;
  ipc::ChannelDataIpcQueue& channel_queue() override { return *queue_; }
  std::shared_ptr<ipc::ChannelDataIpcQueue> shared_channel_queue() override { return queue_; }
  void report_error(std::string_view line) override;
  App* app() override { return &app_; }

 private:
  App& app_;
  acl::LocalOrigins local_origins_;
  std::shared_ptr<ipc::ChannelDataIpcQueue> queue_ = std::make_shared<ipc::ChannelDataIpcQueue>();
  mutable std::mutex lock_;
  std::map<std::string, config::WindowSettings, std::less<>> settings_;
  std::map<std::string, std::uint64_t, std::less<>> documents_;

  // Page reads in flight off the loop; the bridge outlives none of them.
  struct Readers {
    std::mutex lock;
    std::condition_variable idle;
    std::size_t running = 0;
    // Reads handed to the reader whose loop-thread end has not run yet; input
    // is read inline only when none is, so the order stays as it came.
    std::size_t outstanding = 0;
    bool closed = false;
  };
  // Input up to this size is read and parsed where it arrives, on the loop
  // thread: a command's usual arguments, far below anything that could
  // stall the loop, spared two thread hops.
  static constexpr std::size_t inline_read_limit = 16 * 1024;
  std::shared_ptr<Readers> readers_ = std::make_shared<Readers>();

  // Console errors waiting for the loop, by web view and document, in order.
  struct PendingErrors {
    std::string webview_label;
    std::uint64_t document = 0;
    std::vector<std::string> texts;
  };
  std::mutex errors_lock_;
  std::vector<PendingErrors> pending_errors_;
  bool errors_flush_posted_ = false;
  void flush_console_errors();
};

}  // namespace sorvik
