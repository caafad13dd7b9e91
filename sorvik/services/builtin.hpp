// The framework's built-in services, in the order commands and run events reach
// them: event, window, webview, app, resources, path, image, tray, menu.
#pragma once

#include <memory>
#include <vector>

#include "sorvik/runtime/app.hpp"

namespace sorvik {

std::vector<std::unique_ptr<Plugin>> builtin_services(App& app);

// The builder with the built-in services, an empty service list, the default
// setup hook (does nothing, succeeds), no listeners, and a fresh invoke key.
AppBuilder new_app_builder();

}  // namespace sorvik
