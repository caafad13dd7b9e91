// What the framework asks of the pages inside web views: script evaluation,
// the URL forms of the framework's own schemes, and the host message port.
// Custom-scheme requests and posted messages come back through the EventSink.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sorvik/platform/http.hpp"
#include "sorvik/platform/ids.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::platform {

// Answers one custom-scheme request; call it once, from any thread.
using SchemeResponder = std::function<void(HttpResponse)>;

// How a backend exposes the framework's schemes ("ipc", "sorvik") to pages.
struct SchemeForms {
  // The base that a percent-encoded command is appended to, e.g.
  // "http://ipc.localhost/" or "ipc://localhost/".
  std::string ipc_url;
  // The OS name the page scripts use to choose convertFileSrc's URL form:
  // "windows" gives "<http|https>://<name>.localhost/", anything else
  // "<name>://localhost/".
  std::string os_name;
  // The origins of the app scheme that count as the application's own pages.
  std::vector<std::string> app_origins;
  // The expression of the host's message port object, whose postMessage takes
  // one text (e.g. "window.chrome.webview").
  std::string message_port_expression;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  virtual SchemeForms scheme_forms(bool use_https_scheme) const { return {}; }

  // Runs `work` off the loop thread, one task at a time in the order given:
  // page input is read and parsed there. The default runs it at once.
  virtual void read_page_input(std::function<void()> work) { work(); }

  // Evaluates `script` in the window's current document (loop thread only);
  // the result is not awaited.
  virtual Result<void> evaluate_script(WindowId window, std::string script) {
    return fail("script evaluation is not supported");
  }
};

}  // namespace sorvik::platform
