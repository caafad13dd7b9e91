#include "sorvik/services/app/app.hpp"

#include <cstring>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/image/image.hpp"

// The packaging step finds this text by its fixed head and writes one of the
// five markers over the last three letters. Volatile and kept, so neither the
// compiler nor the linker folds the "UNK" into the code that reads it.
extern "C" {
[[gnu::used]] volatile char sorvik_installer_kind_marker[] = "SORVIK-INSTALLER-KIND:UNK";
}

namespace sorvik::services::app {
namespace {

constexpr std::size_t marker_head = sizeof("SORVIK-INSTALLER-KIND:") - 1;

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  bool invoke(CommandInvocation& call) override {
    const std::string_view command = call.command;
    App* app = call.host.app();
    if (command == "sorvik_version") return call.resolve_ok(framework_version), true;
    if (command == "bundle_type") {
      auto kind = bundle_type_for_marker(bundle_type_marker());
      return call.resolve_ok(kind ? json::Json(*kind) : json::Json(nullptr)), true;
    }
    // The rest read the application; there is always one behind a real bridge.
    if (command != "name" && command != "version" && command != "identifier" && command != "default_window_icon")
      return false;
    if (!app) return call.reject("the application is not available"), true;
    if (command == "name") {
      call.resolve_ok(app->package_info().name);
    } else if (command == "version") {
      call.resolve_ok(to_string(app->package_info().version));
    } else if (command == "identifier") {
      call.resolve_ok(app->config().identifier);
    } else {
      const auto& icon = app->default_window_icon();
      if (!icon) return call.resolve_ok(nullptr), true;
      Webview* view = app->get_webview(call.webview_label);
      if (!view) return call.reject("failed to acquire webview reference"), true;
      call.resolve_ok(view->resources().add(std::make_shared<image::ImageResource>(*icon)));
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> bundle_type_for_marker(std::string_view marker) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
  for (const auto& [mark, kind] : kinds)
    if (marker == mark) return std::string(kind);
  return std::nullopt;
}

std::string bundle_type_marker() {
  std::string marker;
  for (std::size_t i = marker_head; sorvik_installer_kind_marker[i] != '\0'; ++i)
    marker += sorvik_installer_kind_marker[i];
  return marker;
}

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace sorvik::services::app
