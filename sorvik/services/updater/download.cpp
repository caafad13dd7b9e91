#include "sorvik/services/updater/download.hpp"

#include <algorithm>

#include "sorvik/services/updater/minisign.hpp"

namespace sorvik::services::updater {

std::string started_event(std::optional<std::uint64_t> content_length) {
  return R"({"event":"Started","data":{"contentLength":)" +
         (content_length ? std::to_string(*content_length) : std::string("null")) + "}}";
}

std::string progress_event(std::size_t chunk_length) {
  return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk_length) + "}}";
}

std::string finished_event() { return R"({"event":"Finished"})"; }

Result<std::string> download_update(const PendingUpdate& update, const HeaderList& extra_headers,
                                    std::optional<std::uint64_t> timeout_ms, const DownloadEventSink& on_event,
                                    const Cancellation& cancel) {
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
  const std::uint64_t cap = update.max_installer_bytes;
  const auto too_large = [cap] { return fail("the update is larger than " + size_text(cap)); };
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
    if (content_length && *content_length > cap) return too_large();
    return {};
  };
  auto on_body = [&](std::string_view piece) -> Result<void> {
    // What was announced is all that is kept: a longer body (a chunked one
    // that also names a length) is a server that lies about its file.
    if (content_length && piece.size() > *content_length - buffer.size())
      return fail("the update server sent more than the " + std::to_string(*content_length) + " bytes it announced");
    if (piece.size() > cap - buffer.size()) return too_large();
    if (!started) {
      started = true;
      on_event(started_event(content_length));
    }
    on_event(progress_event(piece.size()));
    // Room grows with what arrived, never with what the server promised.
    buffer.append(piece);
    if (check) check->update(piece);
    return {};
  };
  auto head = http_get(update.download_url, request, on_head, on_body, cancel);
  if (!head) return std::unexpected(head.error());
  on_event(finished_event());

  if (!check) return std::unexpected(check.error());
  if (auto verified = check->finish(buffer); !verified) return std::unexpected(verified.error());
  return buffer;
}

}  // namespace sorvik::services::updater
