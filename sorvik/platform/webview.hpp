// The web-view runtime as a whole (per-page requests, such as script
// evaluation and custom-scheme requests, join here).
#pragma once

#include "sorvik/core/error.hpp"

namespace sorvik::platform {

class WebviewRuntime {
 public:
  virtual ~WebviewRuntime() = default;

  // Starts the web-view runtime; after the event loop, before the first window.
  virtual Result<void> create_webview_runtime() = 0;
};

}  // namespace sorvik::platform
