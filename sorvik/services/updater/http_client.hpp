// The updater's HTTP client: GET requests with TLS verified, an optional time
// limit and proxy, the body delivered piece by piece as it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "sorvik/platform/http.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

using platform::HeaderList;

inline constexpr char user_agent[] = "sorvik-updater/2.9.1";

struct RequestSettings {
  HeaderList headers;                     // sent in order
  std::optional<std::uint64_t> timeout_ms;  // whole request
  std::optional<std::string> proxy;       // every scheme goes through it
  // Extra trusted roots (a PEM file) besides the system's; none in the client.
  std::optional<std::string> extra_ca_file;
};

struct ResponseHead {
  long status = 0;
  HeaderList headers;  // of the final response
};

// Called once with the final response's head before any body piece; returning
// an error aborts the transfer with that error.
using HeadHandler = std::function<Result<void>(const ResponseHead&)>;
using BodyHandler = std::function<void(std::string_view piece)>;

// A client set up for one set of request settings: user agent, headers, time
// limit, proxy. Setting it up fails apart from any request (a proxy it cannot
// go through, a handle it cannot make), so a caller can tell a client that
// never stood from an endpoint that did not answer.
class HttpClient {
 public:
  static Result<HttpClient> create(const RequestSettings& settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Performs the GET. The head handler runs even when the body is empty; for a
  // 2xx response it runs as soon as the head is in, so a caller can tell a body
  // cut off mid-transfer from a request that never got an answer. A stop
  // request through `stop` aborts the transfer.
  Result<ResponseHead> get(const std::string& url, const HeadHandler& on_head, const BodyHandler& on_body,
                           std::stop_token stop = {});

 private:
  struct Handles;
  explicit HttpClient(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// Sets a client up and performs one GET with it.
Result<ResponseHead> http_get(const std::string& url, const RequestSettings& settings, const HeadHandler& on_head,
                              const BodyHandler& on_body, std::stop_token stop = {});

// A header name is an HTTP token; a value holds no control character but tab.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Reason phrase of a status code as registered for HTTP ("Not Found"), empty
// for a code that has none.
std::string_view reason_phrase(long status);

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);  // case-insensitive
// Replaces every header of the same name (case-insensitive), then appends.
void set_header(HeaderList& headers, std::string name, std::string value);

}  // namespace sorvik::services::updater
