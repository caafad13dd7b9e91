// The platform layer: everything the framework asks of the desktop, behind one
// interface per concern. A backend implements them all; nothing outside
// sorvik/platform/<backend>/ knows which backend runs.
#pragma once

#include <string_view>

#include "sorvik/platform/event_loop.hpp"
#include "sorvik/platform/events.hpp"
#include "sorvik/platform/folders.hpp"
#include "sorvik/platform/geometry.hpp"
#include "sorvik/platform/ids.hpp"
#include "sorvik/platform/installer.hpp"
#include "sorvik/platform/menu.hpp"
#include "sorvik/platform/pages.hpp"
#include "sorvik/core/process.hpp"
#include "sorvik/platform/shell.hpp"
#include "sorvik/platform/tray.hpp"
#include "sorvik/platform/webview.hpp"
#include "sorvik/platform/window.hpp"

namespace sorvik::platform {

class Backend : public EventLoop, public WebviewRuntime, public WindowSystem, public PageHost, public TrayHost, public InstallerHost,
                public ShellHost, public KnownFolders, public WindowGeometry, public MenuHost {
 public:
  // "sim", "gtk", ...
  virtual std::string_view name() const = 0;
  // Standard error, process exit and thread start for this backend's process.
  virtual ProcessSeams& process() = 0;
  // The path rules of this platform's file system.
  virtual PathRules path_rules() const = 0;
};

}  // namespace sorvik::platform
