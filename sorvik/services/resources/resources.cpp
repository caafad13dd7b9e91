/*
 * Handles the "close" command. It takes the resource with the given id out of the first table that
 * holds it: the calling web view's, then that view's window's, then the application's. It releases
 * the resource only once it has left every table. An unknown id, or an application that is no
 * longer running, is rejected with the table's invalid-id text.
 */
#include "sorvik/services/resources/resources.hpp"

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"

namespace sorvik::services::resources {
namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  bool invoke(CommandInvocation& call) override {
    if (call.command != "close") return false;
    auto rid = call.args.required("rid", json::read_integer<ResourceId>);
    // The comma expression rejects the call and still returns true, because the command belonged
    // to this plugin even though it failed.
    if (!rid) return call.reject(rid.error().text()), true;
    App* app = call.host.app();
    if (!app) return call.reject(ResourceTable::invalid_text(*rid)), true;
    std::shared_ptr<Resource> released;
    if (Webview* view = app->get_webview(call.webview_label)) {
      if (auto taken = view->resources().take(*rid)) released = *std::move(taken);
      if (!released) {
        if (Window* window = app->get_window(view->window_label())) {
          if (auto taken = window->resources().take(*rid)) released = *std::move(taken);
        }
      }
    }
    if (!released) {
      if (auto taken = app->resources().take(*rid)) released = *std::move(taken);
    }
    if (!released) return call.reject(ResourceTable::invalid_text(*rid)), true;
    released.reset();  // dropped here, outside every table's lock
    call.resolve_ok(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace sorvik::services::resources
