// What the window and webview commands share: the calling application, the
// target window, answers from the loop thread, and window creation.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <future>

#include "sorvik/config/window_settings.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/event_loop.hpp"
#include "sorvik/services/window/window.hpp"

namespace sorvik::services::window {
namespace {

constexpr char loop_gone_answer[] = "runtime error: failed to receive message from webview";

bool is_label_character(UChar32 c) {
  if (c == '-' || c == '/' || c == ':' || c == '_') return true;
  // In ASCII the Unicode letters and numbers are the letters and digits.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_valid_window_label(std::string_view label) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  if (label.size() != static_cast<std::size_t>(length)) return false;
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !is_label_character(c)) return false;
  }
  return true;
}

Result<App*> app_of(const CommandInvocation& call) {
  App* app = call.host.app();
  if (!app) return fail(std::string("runtime error: ") + platform::loop_gone_text);
  return app;
}

Result<Window*> resolve_target_window(const CommandInvocation& call, App& app) {
  auto label = call.args.optional("label", json::read_string);
  if (!label) return std::unexpected(label.error());
  std::string_view wanted = (*label && !(*label)->empty()) ? std::string_view(**label) : call.window_label;
  if (Window* window = app.get_window(wanted)) return window;
  return fail(window_not_found_text);
}

Result<void> on_loop(App& app, std::function<Result<void>()> ask) {
  if (app.on_main_thread()) return ask();
  // The task owns the promise: if the loop drops it unrun, the future breaks
  // instead of waiting for ever.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto answer = promise->get_future();
  auto posted = app.backend().post([promise, ask = std::move(ask)] { promise->set_value(ask()); });
  if (!posted) return fail(std::string("runtime error: ") + platform::loop_gone_text);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(loop_gone_answer);
  }
}

Result<Window*> create_from_options(const CommandInvocation& call, App& app, CreateKind kind) {
  auto settings = call.args.required("options", config::read_window_settings);
  if (!settings) return std::unexpected(settings.error());
  std::optional<platform::WindowId> parent;
  if (settings->parent) {
    Window* found = app.get_window(*settings->parent);
    if (!found) return fail(window_not_found_text);
    parent = found->id();
  }
  if (!is_valid_window_label(settings->label)) return fail(std::string("runtime error: ") + label_rule_text);
  if (app.get_window(settings->label) || app.get_webview(settings->label))
    return fail("a window with label `" + settings->label + "` already exists");

  return ask_loop<Window*>(app, [&]() -> Result<Window*> {
    // A bare window: its page settings are read and have no effect.
    auto created = app.create_window(*settings, kind == CreateKind::WithWebview);
    if (!created) {
      if (kind == CreateKind::WindowOnly) return fail("runtime error: failed to create window");
      return fail("runtime error: failed to create webview: " + created.error().text());
    }
    // Ownership keeps the new window above its parent where the window system
    // knows owners; where it does not, the window still stands on its own.
    if (parent) (void)app.backend().set_window_owner((*created)->id(), *parent);
    return *created;
  });
}

}  // namespace sorvik::services::window
