// The pages of the simulated web views: the Windows URL forms of the
// framework's schemes, script evaluation, and page requests a test injects.
#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {
namespace {

constexpr char no_webview_text[] = "the window has no web view";

// Only a window with a web view has a page that could send anything.
std::optional<WindowId> live_window(const std::vector<SimWindow>& windows, const std::string& label) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (it->label == label && !it->destroyed) return it->has_webview ? std::optional(it->id) : std::nullopt;
  return std::nullopt;
}

}  // namespace

SchemeForms SimBackend::scheme_forms(bool use_https_scheme) const {
  SchemeForms forms;
  forms.ipc_url = use_https_scheme ? "https://ipc.localhost/" : "http://ipc.localhost/";
  forms.os_name = "windows";
  forms.app_origins = {"http://sorvik.localhost", "https://sorvik.localhost"};
  forms.message_port_expression = "window.chrome.webview";
  return forms;
}

Result<void> SimBackend::evaluate_script(WindowId id, std::string script) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto window = find(id);
    if (!window) return std::unexpected(window.error());
    if (!(*window)->has_webview) return fail(no_webview_text);
    (*window)->evaluated_scripts.push_back(script);
    label = (*window)->label;
  }
  record("evaluate " + label);
  return {};
}

void SimBackend::read_page_input(std::function<void()> work) {
  // A pool that is stopping drops the read, as a closing web view would.
  (void)page_reader_.submit([work = std::move(work)](std::stop_token) { work(); });
}

void SimBackend::page_request(const std::string& label, const std::string& scheme, HttpRequest request,
                              SchemeResponder respond) {
  (void)post([this, label, scheme, request = std::move(request), respond = std::move(respond)]() mutable {
    std::optional<WindowId> id;
    {
      std::lock_guard lock(mutex_);
      id = live_window(windows_, label);
    }
    if (!id || !sink_) return;
    record("page request " + label + " " + scheme + " " + request.method);
    // The page hears the answer on the loop thread, as a web view delivers it.
    auto page = std::make_shared<SchemeResponder>(std::move(respond));
    SchemeResponder on_loop = [this, page](HttpResponse reply) {
      if (is_loop_thread()) return (*page)(std::move(reply));
      (void)post([page, reply = std::move(reply)]() mutable { (*page)(std::move(reply)); });
    };
    sink_->on_scheme_request(*id, scheme, std::move(request), std::move(on_loop));
  });
}

void SimBackend::page_post_message(const std::string& label, std::string message, std::string document_url) {
  (void)post([this, label, message = std::move(message), document_url = std::move(document_url)]() mutable {
    std::optional<WindowId> id;
    std::string url = document_url;
    {
      std::lock_guard lock(mutex_);
      id = live_window(windows_, label);
      if (id && url.empty())
        for (const auto& window : windows_)
          if (window.id == *id) url = window.document_url;
    }
    if (!id || !sink_) return;
    record("page message " + label);
    sink_->on_posted_message(*id, std::move(message), std::move(url), {});
  });
}

void SimBackend::navigate(const std::string& label, std::string url) {
  (void)post([this, label, url = std::move(url)] {
    std::optional<WindowId> id;
    {
      std::lock_guard lock(mutex_);
      id = live_window(windows_, label);
      if (id)
        for (auto& window : windows_)
          if (window.id == *id) window.document_url = url;
    }
    if (!id || !sink_) return;
    record("document " + label + " " + url);
    sink_->on_document_started(*id, url);
  });
}

}  // namespace sorvik::platform::sim
