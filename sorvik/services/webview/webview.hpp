// The webview service: pages open windows that hold a web view (meeting
// windows) and ask about the web views. Every web view fills its window and
// shares its label; a second web view in a window is not offered.
#pragma once

#include <memory>
#include <string_view>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::webview {

inline constexpr std::string_view plugin_name = "webview";
inline constexpr char webview_not_found_text[] = "webview not found";
inline constexpr char unsupported_webview_text[] =
    "Feature not supported: adding a web view to an existing window needs the `unstable` build flag";

class WebviewPlugin : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }
  bool invoke(CommandInvocation& call) override;
};

std::unique_ptr<Plugin> make_webview_plugin();

}  // namespace sorvik::services::webview
