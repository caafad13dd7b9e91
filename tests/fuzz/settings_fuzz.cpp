// The window settings and updater settings readers on any JSON text.
#include "sorvik/config/updater_settings.hpp"
#include "sorvik/config/window_settings.hpp"
#include "sorvik/json/json.hpp"
#include "tests/fuzz/fuzz.hpp"

// Each parsed value goes through both readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = sorvik::json::parse(sorvik::fuzz::as_text(data, size));
  if (!parsed) return 0;
  // The difference from default settings is computed only when the window reader accepts the
  // value. The updater reader runs regardless.
  if (auto window = sorvik::config::read_window_settings(*parsed)) {
    (void)sorvik::config::differing_keys(*window, sorvik::config::WindowSettings{});
  }
  (void)sorvik::config::read_updater_settings(*parsed);
  return 0;
}
