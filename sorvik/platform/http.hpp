// The request and response of a custom-scheme load ("ipc" and the app scheme),
// as every backend hands them to the framework.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "OPTIONS", ...
  std::string url;     // the full request URL as the web view gave it
  HeaderList headers;  // in the order received; names as sent
  std::string body;    // raw bytes
  bool has_body = false;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they must be sent
  std::string body;    // raw bytes
};

}  // namespace sorvik::platform
