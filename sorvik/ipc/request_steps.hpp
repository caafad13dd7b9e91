// The scheme route's request read in two steps (bridge.cpp's use).
#pragma once

#include "sorvik/ipc/request.hpp"

namespace sorvik::ipc {

// read_bridge_request in two steps, so that the invoke key is checked before
// the body is read or parsed: the head holds everything but the body, which
// the second step takes.
struct BridgeRequestHead {
  BridgeRequest request;
  bool json_body = false;
};
Result<BridgeRequestHead> read_bridge_request_head(const platform::HttpRequest& request);
// Takes the body by the head's content type: raw bytes, or JSON (empty: {}).
Result<void> read_bridge_request_body(std::string body, BridgeRequestHead& head);

}  // namespace sorvik::ipc
