// What the framework asks of the desktop shell: opening a link or path with the
// user's default handler or with a named program, and showing a desktop
// notification. A backend without them answers with a clear "not supported".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::platform {

// One notification as the notification service hands it over; every field may
// be absent.
struct DesktopNotification {
  std::optional<std::string> app_id;  // the application the notification is shown under
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
  std::optional<std::string> sound;  // a sound name ("Default", "Mail", "Alarm3", ...)

  bool operator==(const DesktopNotification&) const = default;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Hands `target` to the handler the user chose for its scheme or file type.
  // The text is never interpreted by a command interpreter.
  virtual Result<void> open_with_default_handler(std::string_view target) {
    return fail("opening links is not supported by this desktop");
  }

  // Starts `program` (a name looked up on the program path) with `target` as
  // its one argument, exactly as given.
  virtual Result<void> open_with_program(std::string_view program, std::string_view target) {
    return fail("opening with a named program is not supported by this desktop");
  }

  // Hands the notification to the desktop; success means it was handed over,
  // not that the user saw it.
  virtual Result<void> show_notification(const DesktopNotification& notification) {
    return fail("notifications are not supported by this desktop");
  }
};

}  // namespace sorvik::platform
