// The page scripts of the shell, opener and notification services, embedded
// from the .js files beside this header (unfilled, unwrapped).
#pragma once

#include <string>
#include <string_view>

namespace sorvik::scripts {

// Sends "plugin:shell|open" for "_blank" links; installed on the body.
std::string_view shell_open_links_script();
// Sends "plugin:opener|open_url" for Ctrl- or Shift-clicked links; installed on the window.
std::string_view opener_open_links_script();
// Replaces `window.Notification`; holds the placeholder "__TEMPLATE_windows__".
std::string_view notification_script();

// A service's script in its own function scope, as every service script is
// registered, so that its helpers stay out of the page's globals.
inline std::string function_scope(std::string_view script) {
  return "(function () { " + std::string(script) + " })();";
}

}  // namespace sorvik::scripts
