/*
 * Builds two page scripts by filling named slots in embedded script text: the event script takes
 * the listener-removal script, and the drag-region script takes the OS name.
 */
#include "sorvik/scripts/scripts.hpp"

namespace sorvik::scripts {

Result<std::string> event_plugin() {
  return fill_slots(event_plugin_script(), {{"UNREGISTER_LISTENER", std::string(unregister_listener_script())}});
}

Result<std::string> drag_region(std::string_view os_name) {
  return fill_slots(drag_region_script(), {{"OS_NAME", value_string(os_name)}});
}

}  // namespace sorvik::scripts
