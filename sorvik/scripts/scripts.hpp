// The page scripts of the command bridge, embedded from the .js files beside
// this header, and the filling of their slots.
//
// A slot is a placeholder "__SORVIK_SLOT_<NAME>__" in a script. It takes one of
// three forms of text: a value (`value_form`, `value_string`: JSON read back by
// "JSON.parse('…')"), a JSON string literal (`json_string`), or a whole script
// part written as it is.
//
// Every web view registers these document-start scripts, one registration
// each, in this order, before any script of the page runs:
//   1. message_port_script(): the host message port `window.ipc`, registered
//      by the web view layer itself ahead of all others. Slot MESSAGE_PORT
//      (part): the expression of the host's port object, whose `postMessage`
//      takes one text ("window.chrome.webview" on the Windows forms).
//   2. init_script(): `isSorvik` and `__SORVIK_INTERNALS__` with `plugins`.
//   3. invoke_script(): the send step. Slots INVOKE_KEY (value), IPC_URL
//      (value: the URL that the percent-encoded command is appended to, e.g.
//      "http://ipc.localhost/"; it must agree with `convertFileSrc(cmd,
//      'ipc')`), PROCESS_IPC_MESSAGE (part: process_ipc_message_script()).
//   4. metadata_script(): slots WINDOW_LABEL, WEBVIEW_LABEL (string literals).
//   5. bundle_script(): one function scope running, in order, the parts
//      FREEZE_PROTOTYPE (freeze_prototype_script(), or empty when the security
//      setting is off), PATTERN (pattern_script() with PATTERN_VALUE, the value
//      {"pattern":"brownfield"}), IPC_PROTOCOL (ipc_protocol_script()), CORE
//      (core_script() with the values OS_NAME and PROTOCOL_SCHEME, "http" or
//      "https") and EVENT (event_script(), the event dispatcher).
//   6. The page scripts of the registered services, in the order of the
//      application's service list.
// `bridge_scripts` fills 2 to 5 in that order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik::scripts {

// The embedded texts, unfilled.
std::string_view message_port_script();
std::string_view init_script();
std::string_view invoke_script();
std::string_view process_ipc_message_script();
std::string_view metadata_script();
std::string_view bundle_script();
std::string_view freeze_prototype_script();
std::string_view pattern_script();
std::string_view ipc_protocol_script();
std::string_view core_script();
std::string_view event_script();
std::string_view event_plugin_script();
std::string_view unregister_listener_script();
std::string_view drag_region_script();

struct Slot {
  std::string_view name;  // without the "__SORVIK_SLOT_" and "__" around it
  std::string text;       // written into the script exactly as it stands
};

// A JSON string literal of `text`; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);
// "JSON.parse('" + json_text with every backslash and single quote escaped + "')".
std::string value_form(std::string_view json_text);
// value_form(json_string(text)).
std::string value_string(std::string_view text);

// Replaces every slot of `script` in one pass (inserted text is not searched
// again). Fails when a slot of the script has no value or a value names a slot
// the script does not have, so that a script never reaches a page half filled.
Result<std::string> fill_slots(std::string_view script, std::initializer_list<Slot> slots);

struct PageScriptValues {
  std::string invoke_key;
  std::string ipc_url;                   // e.g. "http://ipc.localhost/"
  std::string os_name = "windows";       // chooses the URL forms of convertFileSrc
  std::string protocol_scheme = "http";  // "https" when the window uses the https scheme
  std::string window_label;
  std::string webview_label;
  bool freeze_prototype = false;
};

// Script 1, for a host port object expression such as "window.chrome.webview".
Result<std::string> message_port(std::string_view port_expression);
// Scripts 2 to 5, filled, in injection order.
Result<std::vector<std::string>> bridge_scripts(const PageScriptValues& values);

// Services' page scripts, filled. The event service's defines
// `__SORVIK_EVENT_PLUGIN_INTERNALS__` with `unregisterListener` (slot
// UNREGISTER_LISTENER, part: unregister_listener_script()).
Result<std::string> event_plugin();
// The window service's drag-region script; slot OS_NAME (value), e.g. "windows".
Result<std::string> drag_region(std::string_view os_name);

}  // namespace sorvik::scripts
