// The toast document a notification becomes on the desktop that the client was
// first written for; a backend that shows such toasts, and the sim that stands
// in for it, build it here so both agree to the byte.
#pragma once

#include <string>
#include <string_view>

#include "sorvik/platform/shell.hpp"

namespace sorvik::platform {

// Used when a notification carries no application identifier of its own.
inline constexpr std::string_view fallback_toast_app_id =
    R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)";

// The audio element for a sound name: silent for none or an unknown name,
// nothing for "Default" (the desktop's own sound), else the sound's source.
std::string toast_audio(const std::optional<std::string>& sound);

// "<", ">", "&", "'" and '"' as XML entities.
std::string xml_escape(std::string_view text);

// The whole toast document; `os_major_version` above 6 chooses the generic
// template.
std::string toast_xml(const DesktopNotification& notification, unsigned os_major_version);

// The identifier the toast is shown under.
inline std::string toast_app_id(const DesktopNotification& notification) {
  return notification.app_id ? *notification.app_id : std::string(fallback_toast_app_id);
}

}  // namespace sorvik::platform
