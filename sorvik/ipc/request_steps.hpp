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

// read_posted_message's two readers. The first reads only the message as the
// page's script writes it and gives none for any other text; the second reads
// any text. Where the first reads a message, the second reads the same one.
std::optional<PostedMessage> read_script_written_message(std::string_view text, const url::Url& document_url);
Result<PostedMessage> read_any_posted_message(std::string_view text, const url::Url& document_url);

}  // namespace sorvik::ipc
