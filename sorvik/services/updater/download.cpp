#include "sorvik/services/updater/download.hpp"

#include <algorithm>
#include <charconv>

#include "sorvik/services/updater/minisign.hpp"

namespace sorvik::services::updater {
namespace {

constexpr std::uint64_t reserve_limit = std::uint64_t{512} << 20;

}  // namespace

std::string started_event(std::optional<std::uint64_t> content_length) {
  return R"({"event":"Started","data":{"contentLength":)" +
         (content_length ? std::to_string(*content_length) : std::string("null")) + "}}";
}

std::string progress_event(std::size_t chunk_length) {
  return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk_length) + "}}";
}

std::string finished_event() { return R"({"event":"Finished"})"; }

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

Result<std::string> download_update(const PendingUpdate& update, const HeaderList& extra_headers,
                                    std::optional<std::uint64_t> timeout_ms, const DownloadEventSink& on_event,
                                    std::stop_token stop) {
  RequestSettings request = update.request;
  for (const auto& [name, value] : extra_headers) {
    if (!is_valid_header_name(name)) return fail("invalid HTTP header name");
    if (!is_valid_header_value(value)) return fail("failed to parse header value");
    set_header(request.headers, name, value);
  }
  if (timeout_ms) request.timeout_ms = timeout_ms;
  if (!find_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/octet-stream");

  // The check runs as the bytes arrive; a key or signature it cannot read is
  // still reported only after the transfer, where a failed check always was.
  auto check = SignatureCheck::start(update.pubkey, update.signature);
  std::string buffer;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  auto on_head = [&](const ResponseHead& head) -> Result<void> {
    if (head.status < 200 || head.status > 299) {
      // The blank stands even for a code with no registered phrase.
      return fail("`Download request failed with status: " + std::to_string(head.status) + " " +
                  std::string(reason_phrase(head.status)) + "`");
    }
    content_length = read_content_length(head.headers);
    // Room for the announced size up front spares copying the growing body;
    // the announcement is the server's word, so it is believed only so far.
    if (content_length) buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, reserve_limit)));
    return {};
  };
  auto on_body = [&](std::string_view piece) {
    if (!started) {
      started = true;
      on_event(started_event(content_length));
    }
    on_event(progress_event(piece.size()));
    buffer.append(piece);
    if (check) check->update(piece);
  };
  auto head = http_get(update.download_url, request, on_head, on_body, std::move(stop));
  if (!head) return std::unexpected(head.error());
  on_event(finished_event());

  if (!check) return std::unexpected(check.error());
  if (auto verified = check->finish(buffer); !verified) return std::unexpected(verified.error());
  return buffer;
}

}  // namespace sorvik::services::updater
