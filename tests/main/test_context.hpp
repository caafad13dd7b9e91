// A small context of the client's shape for tests of the start-up sequence:
// the main window on the web-application address and the updater's entry.
#pragma once

#include <array>
#include <cstdint>

#include "sorvik/runtime/context.hpp"

namespace quorvanta::testing {

inline const std::array<std::uint8_t, 32 * 32 * 4> test_icon_pixels = [] {
  std::array<std::uint8_t, 32 * 32 * 4> pixels{};
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 0xFF;
  return pixels;
}();

inline sorvik::ApplicationContext test_context(bool with_updater_key = true) {
  sorvik::ApplicationContext context;
  sorvik::config::WindowSettings main;
  main.label = "main";
  main.url = {sorvik::config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
  main.title = "Quorvanta";
  main.width = 1600;
  main.height = 900;
  context.config.windows.push_back(main);
  nlohmann::ordered_json updater = {
      {"endpoints", {"https://app.quorvanta.example/update-metadata.json"}},
      {"windows", {{"installMode", "passive"}}},
  };
  if (with_updater_key) updater["pubkey"] = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=";
  context.config.plugins["updater"] = updater;
  context.default_window_icon = sorvik::Image{32, 32, test_icon_pixels, {}};
  return context;
}

}  // namespace quorvanta::testing
