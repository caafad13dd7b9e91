// The two routes' request readers: a scheme-route POST (path, headers, body)
// and a posted message, each from any bytes.
#include "sorvik/ipc/request.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 3);
  sorvik::platform::HttpRequest http;
  http.method = "POST";
  http.url = "http://ipc.localhost/" + std::string(parts[0]);
  // Header lines "name: value".
  std::string_view lines = parts[1];
  while (!lines.empty()) {
    auto end = lines.find('\n');
    auto line = lines.substr(0, end);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      http.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  http.body = std::string(parts[2]);
  http.has_body = true;
  (void)sorvik::ipc::read_bridge_request(http);

  static const auto document = *sorvik::url::parse_url("https://app.quorvanta.example/");
  (void)sorvik::ipc::read_posted_message(parts[2], document);
  (void)sorvik::ipc::read_posted_message(sorvik::fuzz::as_text(data, size), document);
  return 0;
}
