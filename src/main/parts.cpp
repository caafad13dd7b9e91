/*
 * Fills the client's swappable parts with its own context builder, tray setup hook and
 * window-event listener.
 */
#include "context/context.hpp"
#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"

namespace quorvanta {

ClientParts client_parts() {
  return ClientParts{
      .build_context = [] { return build_application_context(); },
      .setup_hook = setup_tray,
      .window_event_listener = on_window_event,
  };
}

}  // namespace quorvanta
