// The structured value types of window settings and their JSON readers. The
// window commands that take a theme, a colour or a position read them with
// the same readers, so a page sees one set of texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik/json/json.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::config {

// The "url" key: an external address, a custom-protocol URL, or a path of the
// application's own content served under the app scheme.
struct WebviewUrl {
  enum class Kind { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string text = "index.html";  // href for External/CustomProtocol, path for App
  bool operator==(const WebviewUrl&) const = default;
};

enum class Theme { Light, Dark };

enum class TitleBarStyle { Visible, Transparent, Overlay };

enum class BackgroundThrottling { Disabled, Suspend, Throttle };

enum class ScrollBarStyle { Default, FluentOverlay };

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

// Keeps a window inside its monitor's work area, optionally with a margin.
struct PreventOverflowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const PreventOverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

// Carried for the platform as given; only the keys are fixed here.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

using DataStoreIdentifier = std::array<std::uint8_t, 16>;

// A JSON text: an absolute http(s) URL is external, any other absolute URL a
// custom-protocol address, anything else a path of the packed content.
Result<WebviewUrl> read_webview_url(const json::Json& value);
// Compared without regard to case: "dark" is dark, any other text light.
Result<Theme> read_theme(const json::Json& value);
// Compared without regard to case: "transparent", "overlay", else visible.
Result<TitleBarStyle> read_title_bar_style(const json::Json& value);
// "#rgb", "#rrggbb", "#rrggbbaa" (the "#" optional), [r, g, b(, a)], or
// {"red", "green", "blue", "alpha"}.
Result<Color> read_color(const json::Json& value);
// true/false or {"width", "height"}.
Result<PreventOverflow> read_prevent_overflow(const json::Json& value);
// {"x", "y"}.
Result<Position> read_position(const json::Json& value);
// {"effects", "state", "radius", "color"}; "effects" is required.
Result<WindowEffects> read_window_effects(const json::Json& value);
// "disabled", "suspend" or "throttle".
Result<BackgroundThrottling> read_background_throttling(const json::Json& value);
// "default" or "fluentOverlay".
Result<ScrollBarStyle> read_scroll_bar_style(const json::Json& value);
// An array of exactly 16 bytes.
Result<DataStoreIdentifier> read_data_store_identifier(const json::Json& value);

}  // namespace sorvik::config
