// The updater's HTTP client: GET requests with TLS verified, an optional time
// limit and proxy, the body delivered piece by piece as it arrives.
#pragma once

#include <chrono>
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

// How long a transfer may go without receiving anything. A page's time limit
// is optional; this one always holds, so no transfer waits on a silent peer
// for good.
inline constexpr std::chrono::milliseconds default_stall_limit{30000};

struct RequestSettings {
  HeaderList headers;                     // sent in order
  std::optional<std::uint64_t> timeout_ms;  // whole request
  std::optional<std::string> proxy;       // every scheme goes through it
  // Extra trusted roots (a PEM file) besides the system's; none in the client.
  std::optional<std::string> extra_ca_file;
  // A transfer fails once it has received nothing for this long, or less
  // than a byte a second over this long (a peer that trickles holds a worker
  // as surely as a silent one).
  std::chrono::milliseconds stall_limit = default_stall_limit;
};

// "30 s", "250 ms": a limit as the failure texts name it.
std::string duration_text(std::chrono::milliseconds limit);
// "4 MiB", "64 KiB", "1000 bytes": a size as the failure texts name it.
std::string size_text(std::uint64_t bytes);

// What ends a transfer from outside: a stop request, or `abandoned`, asked
// about once a second while the transfer runs (whether or not anything
// arrives), answering true once no one is left to take the result.
struct Cancellation {
  Cancellation() = default;
  Cancellation(std::stop_token token, std::function<bool()> gone = {})  // NOLINT: a bare token converts
      : stop(std::move(token)), abandoned(std::move(gone)) {}
  std::stop_token stop;
  std::function<bool()> abandoned;
  bool requested() const { return stop.stop_requested() || (abandoned && abandoned()); }
};

struct ResponseHead {
  long status = 0;
  HeaderList headers;  // of the final response
};

// Called once with the final response's head before any body piece; returning
// an error aborts the transfer with that error.
using HeadHandler = std::function<Result<void>(const ResponseHead&)>;
// Called with each piece of a 2xx response's body; returning an error aborts
// the transfer with that error (a body past what the caller keeps).
using BodyHandler = std::function<Result<void>(std::string_view piece)>;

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
  // cut off mid-transfer from a request that never got an answer. The body of
  // any other final response is not read: the transfer ends with its head.
  // A cancellation aborts the transfer within about a second, stalled or not.
  Result<ResponseHead> get(const std::string& url, const HeadHandler& on_head, const BodyHandler& on_body,
                           const Cancellation& cancel = {});

 private:
  struct Handles;
  explicit HttpClient(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// Sets a client up and performs one GET with it.
Result<ResponseHead> http_get(const std::string& url, const RequestSettings& settings, const HeadHandler& on_head,
                              const BodyHandler& on_body, const Cancellation& cancel = {});

// A header name is an HTTP token; a value holds no control character but tab.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Reason phrase of a status code as registered for HTTP ("Not Found"), empty
// for a code that has none.
std::string_view reason_phrase(long status);

// "Content-Length" as an unsigned decimal (a leading "+" accepted); none when
// absent or unreadable (a number past 64 bits included).
std::optional<std::uint64_t> read_content_length(const HeaderList& headers);

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);  // case-insensitive
// Replaces every header of the same name (case-insensitive), then appends.
void set_header(HeaderList& headers, std::string name, std::string value);

}  // namespace sorvik::services::updater
