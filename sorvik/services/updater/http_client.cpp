#include "sorvik/services/updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace sorvik::services::updater {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* handle = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  std::optional<Error> aborted;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  std::stop_token stop;

  bool deliver_head() {
    if (head_delivered) return !aborted;
    head_delivered = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    if (*on_head) {
      if (auto ok = (*on_head)(head); !ok) aborted = ok.error();
    }
    return !aborted;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    transfer->head.headers.clear();  // a new response (redirect, 100 Continue) starts
  } else if (line.empty()) {
    // A 2xx head is final (no redirect follows it): hand it over before the body.
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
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
  if (!transfer->deliver_head()) return 0;
  if (*transfer->on_body) (*transfer->on_body)(std::string_view(data, size * count));
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<ResponseHead> http_get(const std::string& url, const RequestSettings& settings, const HeadHandler& on_head,
                              const BodyHandler& on_body, std::stop_token stop) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("failed to create the HTTP client");
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : settings.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("failed to build the request headers");
    (void)headers.release();
    headers.reset(next);
  }
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.handle = h;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  transfer.stop = std::move(stop);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over https stays there: a redirect to plain http would
  // undo the https-only rule of the endpoints and download addresses.
  const bool secure = url.size() >= 8 && iequals(std::string_view(url).substr(0, 8), "https://");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Bodies are handed over as they arrive, never decompressed by guesswork.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (settings.extra_ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.extra_ca_file->c_str());
  if (settings.timeout_ms) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(*settings.timeout_ms, 0x7fffffff)));
  if (settings.proxy) {
    if (curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy->c_str()) != CURLE_OK) return fail("failed to set the proxy");
    // Every destination goes through the given proxy, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (transfer.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(h);
  if (transfer.aborted) return std::unexpected(*transfer.aborted);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && secure) {
    if (auto location = find_header(transfer.head.headers, "Location"))
      return fail("refused a redirect from " + url + " to " + *location + ": an https request is only redirected to https");
  }
  if (code != CURLE_OK) {
    if (transfer.stop.stop_requested()) return fail("the request for url (" + url + ") was cancelled");
    // Once the head is in, what failed is reading the body.
    std::string text = std::string(transfer.head_delivered ? "error reading the response body for url ("
                                                           : "error sending request for url (") +
                       url + "): " + curl_easy_strerror(code);
    if (error_text[0]) text += ": " + std::string(error_text);
    return fail(std::move(text));
  }
  if (!transfer.deliver_head()) return std::unexpected(*transfer.aborted);
  return transfer.head;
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

void set_header(HeaderList& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return iequals(header.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace sorvik::services::updater
