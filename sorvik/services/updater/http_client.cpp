#include "sorvik/services/updater/http_client.hpp"

// The library's functions are called through pointers (see `Curl`), so its
// type-checking macros, which name the functions, are off.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "sorvik/services/updater/runtime_library.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::services::updater {
namespace {

// The HTTP library is loaded with its TLS stack when the first request is
// made, not at start-up: a client that has not checked for an update yet
// keeps none of their pages resident.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded library, initialised once; the reason when it cannot be had.
const Result<Curl>& curl() {
  static const Result<Curl> loaded = []() -> Result<Curl> {
    RuntimeLibrary library("libcurl.so.4");
    Curl api;
    library.take(api.global_init, "curl_global_init");
    library.take(api.easy_init, "curl_easy_init");
    library.take(api.easy_cleanup, "curl_easy_cleanup");
    library.take(api.easy_setopt, "curl_easy_setopt");
    library.take(api.easy_getinfo, "curl_easy_getinfo");
    library.take(api.easy_perform, "curl_easy_perform");
    library.take(api.easy_strerror, "curl_easy_strerror");
    library.take(api.slist_append, "curl_slist_append");
    library.take(api.slist_free_all, "curl_slist_free_all");
    if (auto opened = library.loaded("the HTTP client library"); !opened) return std::unexpected(opened.error());
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  return loaded;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl()->slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* handle = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  // The head of a final response outside 2xx is in: its body is not read.
  bool done_at_head = false;
  std::optional<Error> aborted;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  const Cancellation* cancel = nullptr;
  bool cancelled = false;

  // Stall watch over the bytes received (whole head lines and body pieces).
  // Besides the silence since the last one, a credit of time: it starts at
  // the limit, drains as time passes and each byte buys a second of it back,
  // up to the limit again. A peer sending less than a byte a second runs it
  // dry however it spaces its bytes.
  std::chrono::milliseconds stall_limit{};
  Clock::time_point last_received = Clock::now();
  Clock::time_point last_watched = last_received;
  std::chrono::milliseconds credit{};
  std::uint64_t unwatched = 0;  // bytes since the last watch
  std::optional<std::string> stalled;

  void arrived(std::size_t bytes) {
    unwatched += bytes;
    last_received = Clock::now();
  }

  // Whether the transfer goes on; run from the progress function, which the
  // library calls about once a second even while nothing arrives.
  bool watch() {
    if (cancel->requested()) {
      cancelled = true;
      return false;
    }
    const auto now = Clock::now();
    if (now - last_received >= stall_limit) {
      stalled = "the update server sent nothing for " + duration_text(stall_limit);
      return false;
    }
    credit -= std::chrono::duration_cast<std::chrono::milliseconds>(now - last_watched);
    const std::uint64_t bought = std::min<std::uint64_t>(unwatched, stall_limit.count() / 1000 + 1) * 1000;
    credit = std::min(stall_limit, credit + std::chrono::milliseconds(bought));
    last_watched = now;
    unwatched = 0;
    if (credit <= std::chrono::milliseconds::zero()) {
      stalled = "the update server sent less than a byte a second for " + duration_text(stall_limit);
      return false;
    }
    return true;
  }

  bool deliver_head() {
    if (head_delivered) return !aborted;
    head_delivered = true;
    curl()->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    if (*on_head) {
      if (auto ok = (*on_head)(head); !ok) aborted = ok.error();
    }
    return !aborted;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->arrived(size * count);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    transfer->head.headers.clear();  // a new response (redirect, 100 Continue) starts
  } else if (line.empty()) {
    // A 2xx head is final (no redirect follows it): hand it over before the body.
    long status = 0;
    curl()->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299 && !transfer->deliver_head()) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->arrived(size * count);
  if (!transfer->deliver_head()) return 0;
  // The body of a refusal or an unfollowed redirect is of no use to anyone:
  // its head says all, and reading on would only let the peer go on sending.
  if (transfer->head.status < 200 || transfer->head.status > 299) {
    transfer->done_at_head = true;
    return 0;
  }
  if (*transfer->on_body) {
    if (auto kept = (*transfer->on_body)(std::string_view(data, size * count)); !kept) {
      transfer->aborted = kept.error();
      return 0;
    }
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->watch() ? 0 : 1;
}

// The proxies the client can go through; any other is refused while the
// client is set up, before it could pass for an endpoint that did not answer.
Result<void> check_proxy(const std::string& proxy) {
  static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  auto parsed = url::parse_url(proxy);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string scheme(parsed->scheme());
  if (std::ranges::find(schemes, scheme) == std::end(schemes))
    return fail("failed to set up the proxy " + proxy + ": the scheme `" + scheme +
                "` is not one of `http`, `https`, `socks4`, `socks4a`, `socks5` and `socks5h`");
  if (parsed->hostname().empty()) return fail("failed to set up the proxy " + proxy + ": it names no host");
  return {};
}

}  // namespace

struct HttpClient::Handles {
  std::unique_ptr<CURL, CurlDeleter> handle;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char error_text[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds stall_limit = default_stall_limit;
};

HttpClient::HttpClient(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const RequestSettings& settings) {
  const Result<Curl>& api = curl();
  if (!api) return std::unexpected(api.error());
  auto handles = std::make_unique<Handles>();
  handles->stall_limit = std::max(settings.stall_limit, std::chrono::milliseconds(1));
  handles->handle.reset(api->easy_init());
  if (!handles->handle) return fail("failed to create the HTTP client");
  CURL* h = handles->handle.get();
  for (const auto& [name, value] : settings.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = api->slist_append(handles->headers.get(), line.c_str());
    if (!next) return fail("failed to build the request headers");
    (void)handles->headers.release();
    handles->headers.reset(next);
  }
  api->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  api->easy_setopt(h, CURLOPT_USERAGENT, user_agent);
  api->easy_setopt(h, CURLOPT_HTTPHEADER, handles->headers.get());
  api->easy_setopt(h, CURLOPT_ERRORBUFFER, handles->error_text);
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Bodies are handed over as they arrive, never decompressed by guesswork.
  api->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (settings.extra_ca_file) api->easy_setopt(h, CURLOPT_CAINFO, settings.extra_ca_file->c_str());
  if (settings.timeout_ms) api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(*settings.timeout_ms, 0x7fffffff)));
  if (settings.proxy) {
    if (auto usable = check_proxy(*settings.proxy); !usable) return std::unexpected(usable.error());
    if (api->easy_setopt(h, CURLOPT_PROXY, settings.proxy->c_str()) != CURLE_OK) return fail("failed to set the proxy");
    // Every destination goes through the given proxy, whatever the environment says.
    api->easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  return HttpClient(std::move(handles));
}

Result<ResponseHead> HttpClient::get(const std::string& url, const HeadHandler& on_head, const BodyHandler& on_body,
                                     const Cancellation& cancel) {
  const Curl& api = *curl();  // set up by `create`
  CURL* h = handles_->handle.get();
  char* error_text = handles_->error_text;
  error_text[0] = 0;
  Transfer transfer;
  transfer.handle = h;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  transfer.cancel = &cancel;
  transfer.stall_limit = handles_->stall_limit;
  transfer.credit = transfer.stall_limit;

  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  // A request made over https stays there: a redirect to plain http would
  // undo the https-only rule of the endpoints and download addresses.
  const bool secure = url.size() >= 8 && iequals(std::string_view(url).substr(0, 8), "https://");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Every transfer is watched, even one no one can stop: the stall limit holds for all.
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = api.easy_perform(h);
  if (transfer.aborted) return std::unexpected(*transfer.aborted);
  if (transfer.done_at_head) return transfer.head;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && secure) {
    if (auto location = find_header(transfer.head.headers, "Location"))
      return fail("refused a redirect from " + url + " to " + *location + ": an https request is only redirected to https");
  }
  // Once the head is in, what failed is reading the body.
  const std::string where = std::string(transfer.head_delivered ? "error reading the response body for url ("
                                                                : "error sending request for url (") +
                            url + "): ";
  if (transfer.cancelled) return fail("the request for url (" + url + ") was cancelled");
  if (transfer.stalled) return fail(where + *transfer.stalled);
  if (code != CURLE_OK) {
    if (cancel.stop.stop_requested()) return fail("the request for url (" + url + ") was cancelled");
    std::string text = where + api.easy_strerror(code);
    if (error_text[0]) text += ": " + std::string(error_text);
    return fail(std::move(text));
  }
  if (!transfer.deliver_head()) return std::unexpected(*transfer.aborted);
  return transfer.head;
}

Result<ResponseHead> http_get(const std::string& url, const RequestSettings& settings, const HeadHandler& on_head,
                              const BodyHandler& on_body, const Cancellation& cancel) {
  auto client = HttpClient::create(settings);
  if (!client) return std::unexpected(client.error());
  return client->get(url, on_head, on_body, cancel);
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

std::string_view reason_phrase(long status) {
  // Every code with a registered reason phrase (the HTTP status code registry).
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> read_content_length(const HeaderList& headers) {
  auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

void set_header(HeaderList& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return iequals(header.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace sorvik::services::updater
