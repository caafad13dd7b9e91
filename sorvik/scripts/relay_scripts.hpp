// The two ends of the desktop backend's message route, embedded from the .js
// files beside this header. The page's port and the relay meet on one
// detached text node: a text goes from the page to the host as
// location.href + "\n" + text, and an answer comes back as the callback id, a
// line break and the callback's JSON value.
#pragma once

#include <string_view>

namespace sorvik::scripts {

// In the relay world of the top-level document, the one world that sees the
// host's message handler `ipc`: takes the node the port offers and passes the
// texts put on it to the host, handing the host's answers back on the node.
std::string_view relay_script();
// The page world's end, an expression (the MESSAGE_PORT part of
// message_port_script()): a port object whose postMessage puts a text on the
// node, and which runs the callback that an answer names.
std::string_view relay_port_script();

}  // namespace sorvik::scripts
