/*
 * Decodes the individual value types a window's options may hold: colours, overflow margins,
 * positions, effects, themes, enum names and identifier bytes. Case-insensitive string choices
 * fall back to a default on unknown text instead of failing, while named-choice lists fail through
 * read_variant. Readers for choices that accept several JSON forms collapse any inner failure into
 * one untagged-choice text, so the caller sees the same message whichever form came closest.
 */
#include "sorvik/config/window_values.hpp"

#include <algorithm>
#include <cctype>

#include "sorvik/url/url.hpp"

namespace sorvik::config {

namespace sj = sorvik::json;
using sj::Json;

namespace {

// ASCII comparison; passing unsigned char to tolower keeps bytes above 127 valid arguments.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

template <class T>
std::unexpected<Error> failed(const Result<T>& r) {
  return std::unexpected(r.error());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits are checked before any conversion, so the first bad character is named even in a
// correctly sized string. Three digits scale by 17, so "#fa0" gives 255, 170, 0. Six or eight
// digits pair up. Alpha stays 255 unless the eight-digit form supplies it, as "#11223344" gives
// alpha 0x44.
Result<Color> color_from_hex(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6 && text.size() != 8)
    return fail("Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff");
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  for (char c : text)
    if (hex_digit(c) < 0)
      return fail("Invalid hex color digit `" + std::string(1, c) +
                  "`, must be one of 0-9, a-f or A-F, for example: #fff, #ffffff, or #ffffffff");
  if (text.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) channels[i] = static_cast<std::uint8_t>(hex_digit(text[i]) * 17);
  } else {
    for (std::size_t i = 0; i < text.size() / 2; ++i)
      channels[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) * 16 + hex_digit(text[2 * i + 1]));
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

// An untagged choice fails with one text whichever inner form came closest.
std::unexpected<Error> no_variant(std::string_view name) { return std::unexpected(sj::untagged_enum(name)); }

constexpr sj::Field kColorFields[] = {{"red", true}, {"green", true}, {"blue", true}, {"alpha", true}};
constexpr sj::StructShape kColorShape{"struct Color", kColorFields};

constexpr sj::Field kMarginFields[] = {{"width", true}, {"height", true}};
constexpr sj::StructShape kMarginShape{"struct PreventOverflowMargin", kMarginFields, sj::UnknownFields::Skip, true};

constexpr sj::Field kPositionFields[] = {{"x", true}, {"y", true}};
constexpr sj::StructShape kPositionShape{"struct Position", kPositionFields, sj::UnknownFields::Skip, true};

constexpr sj::Field kEffectsFields[] = {{"effects", true}, {"state"}, {"radius"}, {"color"}};
constexpr sj::StructShape kEffectsShape{"struct WindowEffects", kEffectsFields, sj::UnknownFields::Skip, true};

constexpr std::string_view kThrottling[] = {"disabled", "suspend", "throttle"};
constexpr std::string_view kScrollBarStyles[] = {"default", "fluentOverlay"};

}  // namespace

Result<WebviewUrl> read_webview_url(const Json& value) {
  if (!value.is_string()) return no_variant("WebviewUrlDeserializer");
  const auto& text = value.get_ref<const std::string&>();
  auto parsed = url::parse_url(text);
  if (!parsed) return WebviewUrl{WebviewUrl::Kind::App, text};
  auto scheme = parsed->scheme();
  auto kind = (scheme == "https" || scheme == "http") ? WebviewUrl::Kind::External : WebviewUrl::Kind::CustomProtocol;
  return WebviewUrl{kind, parsed->href()};
}

Result<Theme> read_theme(const Json& value) {
  auto text = sj::read_string(value);
  if (!text) return failed(text);
  // Only "dark", in any letter case, selects Dark; every other string, "blue" included, reads as
  // Light rather than failing.
  return equals_ignoring_case(*text, "dark") ? Theme::Dark : Theme::Light;
}

Result<TitleBarStyle> read_title_bar_style(const Json& value) {
  auto text = sj::read_string(value);
  if (!text) return failed(text);
  if (equals_ignoring_case(*text, "transparent")) return TitleBarStyle::Transparent;
  if (equals_ignoring_case(*text, "overlay")) return TitleBarStyle::Overlay;
  // Likewise, unknown text reads as Visible instead of failing.
  return TitleBarStyle::Visible;
}

// Strings fail with the hex parser's own messages, but every array or object failure becomes the
// one InnerColor text. An array takes three or four integers from 0 to 255, with alpha defaulting
// to 255, so [10, 20, 30] gives alpha 255.
Result<Color> read_color(const Json& value) {
  if (value.is_string()) return color_from_hex(value.get_ref<const std::string&>());
  if (value.is_array()) {
    if (value.size() != 3 && value.size() != 4) return no_variant("InnerColor");
    std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto channel = sj::read_integer<std::uint8_t>(value[i]);
      if (!channel) return no_variant("InnerColor");
      channels[i] = *channel;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
  }
  if (value.is_object()) {
    // Channels start at zero here, so unlike the array form there is no 255 fallback for alpha.
    std::array<std::uint8_t, 4> channels{};
    auto seen = sj::read_struct(value, kColorShape, [&](std::size_t i, const Json& v) -> Result<void> {
      auto channel = sj::read_integer<std::uint8_t>(v);
      if (!channel) return failed(channel);
      channels[i] = *channel;
      return {};
    });
    if (!seen) return no_variant("InnerColor");
    return Color{channels[0], channels[1], channels[2], channels[3]};
  }
  return no_variant("InnerColor");
}

Result<PreventOverflow> read_prevent_overflow(const Json& value) {
  // A boolean is accepted as is; anything else must be the width and height margin object.
  if (value.is_boolean()) return PreventOverflow(value.get<bool>());
  PreventOverflowMargin margin;
  auto seen = sj::read_struct(value, kMarginShape, [&](std::size_t i, const Json& v) -> Result<void> {
    auto n = sj::read_f64(v);
    if (!n) return failed(n);
    (i == 0 ? margin.width : margin.height) = *n;
    return {};
  });
  if (!seen) return no_variant("PreventOverflowConfig");
  return PreventOverflow(margin);
}

Result<Position> read_position(const Json& value) {
  Position position;
  auto seen = sj::read_struct(value, kPositionShape, [&](std::size_t i, const Json& v) -> Result<void> {
    auto n = sj::read_f64(v);
    if (!n) return failed(n);
    (i == 0 ? position.x : position.y) = *n;
    return {};
  });
  // Position isn't an untagged choice, so the struct reader's own error passes through.
  if (!seen) return failed(seen);
  return position;
}

Result<WindowEffects> read_window_effects(const Json& value) {
  WindowEffects effects;
  // Positions follow kEffectsFields: effects list, state, radius, then colour.
  auto seen = sj::read_struct(value, kEffectsShape, [&](std::size_t i, const Json& v) -> Result<void> {
    switch (i) {
      case 0: {
        auto list = sj::read_sequence(v, sj::read_string);
        if (!list) return failed(list);
        effects.effects = std::move(*list);
        return {};
      }
      case 1: {
        auto state = sj::read_optional(v, sj::read_string);
        if (!state) return failed(state);
        effects.state = std::move(*state);
        return {};
      }
      case 2: {
        auto radius = sj::read_optional(v, sj::read_f64);
        if (!radius) return failed(radius);
        effects.radius = *radius;
        return {};
      }
      default: {
        auto color = sj::read_optional(v, read_color);
        if (!color) return failed(color);
        effects.color = *color;
        return {};
      }
    }
  });
  if (!seen) return failed(seen);
  return effects;
}

// A name's position in kThrottling is the enum value, so "suspend" reads as value 1; the same
// holds for kScrollBarStyles below.
Result<BackgroundThrottling> read_background_throttling(const Json& value) {
  auto index = sj::read_variant(value, kThrottling);
  if (!index) return failed(index);
  return static_cast<BackgroundThrottling>(*index);
}

Result<ScrollBarStyle> read_scroll_bar_style(const Json& value) {
  auto index = sj::read_variant(value, kScrollBarStyles);
  if (!index) return failed(index);
  return static_cast<ScrollBarStyle>(*index);
}

// Requires exactly 16 integers from 0 to 255. A non-array fails as the wrong type, a wrong count
// reports the actual length, and the first out-of-range element fails with its own error.
Result<DataStoreIdentifier> read_data_store_identifier(const Json& value) {
  constexpr std::string_view expected = "an array of length 16";
  if (!value.is_array()) return std::unexpected(sj::invalid_type(value, expected));
  if (value.size() != 16) return std::unexpected(sj::invalid_length(value.size(), expected));
  DataStoreIdentifier id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto byte = sj::read_integer<std::uint8_t>(value[i]);
    if (!byte) return failed(byte);
    id[i] = *byte;
  }
  return id;
}

}  // namespace sorvik::config
