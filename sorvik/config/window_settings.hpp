// One window's settings. PLACEHOLDER until the full key table lands: the member
// names (snake_case of each key's main spelling) and types below are fixed; the
// full table only adds members.
#pragma once

#include <optional>
#include <string>

namespace sorvik::config {

// The "url" key: an external address, a custom-protocol URL, or a path of the
// application's own content served under the app scheme.
struct WebviewUrl {
  enum class Kind { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string text = "index.html";  // href for External/CustomProtocol, path for App
  bool operator==(const WebviewUrl&) const = default;
};

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WebviewUrl url;
  std::optional<std::string> user_agent;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  bool resizable = true;
  std::string title = "Sorvik App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool use_https_scheme = false;
  std::optional<std::string> parent;
};

}  // namespace sorvik::config
