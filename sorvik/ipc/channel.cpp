/*
 * Turns native payloads into scripts for a page callback and hands each script to the channel's
 * sink. JSON text under 8192 characters and bytes under 1024 go inline as the argument of
 * runCallback. Larger payloads are stored in a shared queue under a fresh data id, and the page
 * gets a script that invokes the fetch command with that id in a header and passes the response to
 * the callback. channel_fetch serves that command and hands the payload over once, only when the
 * web view label and document number match. Indexed channels wrap each message with a number from
 * a shared counter, and close reports the count.
 */
#include "sorvik/ipc/channel.hpp"

namespace sorvik::ipc {
namespace {

// After wrapping, a new id can equal an id still waiting in the queue; insert_or_assign then
// replaces the older entry.
std::atomic<std::uint32_t> data_id_counter{0};

// The body is null and the data id travels only in the header; the callback receives the fetched
// response, and a failed fetch is only logged to the console.
std::string fetch_script(std::uint32_t data_id, std::string_view then_callback) {
  std::string script = "window.__SORVIK_INTERNALS__.invoke('";
  script += channel_fetch_command;
  script += "', null, { headers: { '";
  script += channel_id_header;
  script += "': '";
  script += std::to_string(data_id);
  script += "' } }).then(";
  script += then_callback;
  script += ").catch(console.error)";
  return script;
}

}  // namespace

// Relaxed ordering is enough because only the distinctness of the returned values matters; the
// queue's mutex orders the stored data.
std::uint32_t next_channel_data_id() { return data_id_counter.fetch_add(1, std::memory_order_relaxed); }

// The id is drawn before the lock is taken, so the lock guards only the map.
std::uint32_t ChannelDataIpcQueue::store(std::string_view webview_label, ChannelPayload payload, std::uint64_t document) {
  std::uint32_t id = next_channel_data_id();
  std::lock_guard guard(lock_);
  entries_.insert_or_assign(id, Entry{std::string(webview_label), document, std::move(payload)});
  return id;
}

std::optional<ChannelPayload> ChannelDataIpcQueue::take(std::string_view webview_label, std::uint32_t id,
                                                        std::uint64_t document) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(id);
  // A mismatch leaves the entry in place, so the rightful document can still take it later.
  if (it == entries_.end() || it->second.owner != webview_label || it->second.document != document) return std::nullopt;
  ChannelPayload payload = std::move(it->second.payload);
  entries_.erase(it);
  return payload;
}

// Removes the web view's entries of every document number, not only the current one.
void ChannelDataIpcQueue::drop_webview(std::string_view webview_label) {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.owner == webview_label; });
}

std::size_t ChannelDataIpcQueue::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

// counter_ stays null here, so messages go out unwrapped and close does nothing.
Channel Channel::plain(CallbackId id, std::string webview_label, std::shared_ptr<ChannelDataIpcQueue> queue, ScriptSink sink,
                       PageAlive alive, std::uint64_t document) {
  Channel channel;
  channel.document_ = document;
  channel.alive_ = std::move(alive);
  channel.id_ = id;
  channel.webview_ = std::move(webview_label);
  channel.queue_ = std::move(queue);
  channel.sink_ = std::move(sink);
  return channel;
}

Channel Channel::indexed(CallbackId id, std::string webview_label, std::shared_ptr<ChannelDataIpcQueue> queue,
                         ScriptSink sink, PageAlive alive, std::uint64_t document) {
  // Copies of the channel share this counter through the shared_ptr, so indexes stay consecutive
  // across them.
  Channel channel = plain(id, std::move(webview_label), std::move(queue), std::move(sink), std::move(alive), document);
  channel.counter_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  return channel;
}

// The cast keeps bytes above 0x7f positive: "\x01\xff" gives "[1,255]", and empty input gives
// "[]".
std::string bytes_as_json_array(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

void Channel::send_json(std::string_view text) const { send(ChannelPayload{OkJson{std::string(text)}}); }
void Channel::send_bytes(std::string_view bytes) const { send(ChannelPayload{OkBytes{std::string(bytes)}}); }

void Channel::send(const ChannelPayload& payload) const {
  // A channel without an alive_ callback counts as always alive.
  if (alive_ && !alive_()) return;
  const std::string id = std::to_string(id_);
  const std::string run = "window.__SORVIK_INTERNALS__.runCallback(" + id + ", ";
  std::string index;
  // The counter moves once per send that passes the alive check, whether the payload goes inline
  // or through the queue.
  if (counter_) index = std::to_string(counter_->fetch_add(1, std::memory_order_relaxed));

  auto wrap = [&](const std::string& message) {
    // With index 3 and message 42 this gives "{ message: 42, index: 3 }".
    return counter_ ? "{ message: " + message + ", index: " + index + " }" : message;
  };
  const auto* json_text = std::get_if<OkJson>(&payload.data);
  const auto* bytes = std::get_if<OkBytes>(&payload.data);
  // The limits are strict: JSON of exactly 8192 characters goes through the queue.
  if (json_text && json_text->text.size() < channel_json_inline_limit) {
    sink_(run + wrap(json_text->text) + ")");
    return;
  }
  if (bytes && bytes->data.size() < channel_bytes_inline_limit) {
    // The page receives an ArrayBuffer built from the listed byte values.
    sink_(run + wrap("new Uint8Array(" + bytes_as_json_array(bytes->data) + ").buffer") + ")");
    return;
  }
  // Reached for JSON or bytes at or over their limit; store takes the payload by value, so it is
  // copied from the const reference.
  std::uint32_t data_id = queue_->store(webview_, payload, document_);
  std::string then = "(response) => " + run + wrap("response") + ")";
  sink_(fetch_script(data_id, then));
}

void Channel::close() const {
  // A plain channel, or one whose page is gone, sends no end message; the index equals the number
  // of sends that got past the alive check.
  if (!counter_ || (alive_ && !alive_())) return;
  sink_("window.__SORVIK_INTERNALS__.runCallback(" + std::to_string(id_) + ", { end: true, index: " +
        std::to_string(counter_->load(std::memory_order_relaxed)) + " })");
}

// Accepts only a string such as "__CHANNEL__:12", which yields 12.
Result<CallbackId> parse_channel_value(const json::Json& value) {
  auto refuse = [&] {
    return fail("invalid channel value `" + to_json_text(value) + "`, expected a string in the `" +
                std::string(channel_prefix) + "ID` format");
  };
  if (!value.is_string()) return refuse();
  const auto& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(channel_prefix)) return refuse();
  auto id = parse_callback_id(std::string_view(text).substr(channel_prefix.size()));
  // A '+' right after the prefix is refused; for the bare prefix, operator[] at size() reads the
  // terminating '\0' and is not a '+'.
  if (!id || text[channel_prefix.size()] == '+') return refuse();
  return *id;
}

BridgeReply channel_fetch(ChannelDataIpcQueue& queue, std::string_view webview_label, const platform::HeaderList& headers,
                          std::uint64_t document) {
  const std::string* header = find_header(headers, channel_id_header);
  std::optional<std::uint32_t> id;
  // The header must be visible ASCII and must not start with '+' before it is parsed as a 32-bit
  // id.
  if (header && is_visible_ascii(*header) && !header->starts_with('+')) id = parse_callback_id(*header);
  if (!id) return BridgeReply::error("missing channel id header");
  auto payload = queue.take(webview_label, *id, document);
  if (!payload) return BridgeReply::error("data not found");
  // A JSON payload is returned as JSON text; otherwise the variant holds bytes.
  if (auto* text = std::get_if<OkJson>(&payload->data)) return BridgeReply::ok_json_text(std::move(text->text));
  return BridgeReply::ok_bytes(std::move(std::get<OkBytes>(payload->data).data));
}

}  // namespace sorvik::ipc
