// The request and response of a custom-scheme load ("ipc" and the app scheme),
// as every backend hands them to the framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads a body the backend has not read yet, without holding the loop thread:
// `done` gets the bytes, or none when the body holds more than `limit` bytes
// or cannot be read (reading then stops). Called at most once; `done` runs
// once, on the loop thread.
using BodyReader = std::function<void(std::size_t limit, std::function<void(std::optional<std::string>)> done)>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "OPTIONS", ...
  std::string url;     // the full request URL as the web view gave it
  HeaderList headers;  // in the order received; names as sent
  std::string body;    // raw bytes
  bool has_body = false;
  // Set when the body is still unread (`body` is then empty): only what
  // needs the body reads it, after checking the headers.
  BodyReader read_body;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they must be sent
  std::string body;    // raw bytes
};

}  // namespace sorvik::platform
