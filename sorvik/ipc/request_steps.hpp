// The scheme route's request read in two steps (bridge.cpp's use).
#pragma once

#include "sorvik/ipc/request.hpp"

namespace sorvik::ipc {

// read_bridge_request in two steps, so that the invoke key is checked before a JSON body
// is parsed: the head holds everything but that body, which the second step
// reads (an empty one is {}).
struct BridgeRequestHead {
  BridgeRequest request;
  bool json_body = false;
};
Result<BridgeRequestHead> read_bridge_request_head(const platform::HttpRequest& request);
Result<void> read_bridge_request_body(const platform::HttpRequest& request, BridgeRequestHead& head);

}  // namespace sorvik::ipc
