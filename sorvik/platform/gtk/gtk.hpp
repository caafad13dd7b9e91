// The Linux desktop backend: GTK 3 windows with a WebKitGTK web view each,
// GLib's main loop, trays as StatusNotifierItems (an XEmbed status icon where
// no watcher is on the session bus) and GTK menus.
#pragma once

#include <memory>

#include "sorvik/platform/platform.hpp"

namespace sorvik::platform {

// A fresh backend; nothing touches the display until `create_event_loop`.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace sorvik::platform
