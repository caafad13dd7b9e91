// Channels: one-way streams of payloads from native code to a page-side
// callback. Small payloads travel inline in a script; larger ones are stored
// and fetched by the page with the channel fetch command.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik/ipc/reply.hpp"
#include "sorvik/ipc/request.hpp"

namespace sorvik::ipc {

struct ChannelPayload {
  std::variant<OkJson, OkBytes> data;
};

// Stored payloads by data id. A payload belongs to the document it was stored
// for (a web view's label and its document number): only that document may
// fetch it, once, and a web view's payloads go when its document does.
class ChannelDataIpcQueue {
 public:
  std::uint32_t store(std::string_view webview_label, ChannelPayload payload, std::uint64_t document = 0);
  // Removes and returns the payload; none for an unknown id, another
  // document's id or an id already fetched.
  std::optional<ChannelPayload> take(std::string_view webview_label, std::uint32_t id, std::uint64_t document = 0);
  // Every payload stored for the web view (its document went, or the view did).
  void drop_webview(std::string_view webview_label);
  std::size_t size() const;

 private:
  struct Entry {
    std::string owner;
    std::uint64_t document = 0;
    ChannelPayload payload;
  };
  mutable std::mutex lock_;
  std::map<std::uint32_t, Entry> entries_;
};

// The process-wide data-id counter (starts at 0, wraps at 2^32).
std::uint32_t next_channel_data_id();

using ScriptSink = std::function<void(std::string script)>;
// Whether the page the channel serves is still there; a channel whose page is
// gone sends nothing and stores nothing.
using PageAlive = std::function<bool()>;

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

class Channel {
 public:
  // The bridge's own channel for one reply of the fallback route.
  // `document` is the number of the web view's document that the channel serves.
  static Channel plain(CallbackId id, std::string webview_label, std::shared_ptr<ChannelDataIpcQueue> queue, ScriptSink sink,
                       PageAlive alive = {}, std::uint64_t document = 0);
  // A channel the page made ("__CHANNEL__:<id>"); copies share the counter.
  static Channel indexed(CallbackId id, std::string webview_label, std::shared_ptr<ChannelDataIpcQueue> queue,
                         ScriptSink sink, PageAlive alive = {}, std::uint64_t document = 0);

  CallbackId id() const { return id_; }
  void send_json(std::string_view text) const;
  void send_bytes(std::string_view bytes) const;
  void send(const ChannelPayload& payload) const;
  // Indexed channels: the end message with the number of messages sent.
  void close() const;

 private:
  Channel() = default;
  CallbackId id_ = 0;
  std::string webview_;
  std::uint64_t document_ = 0;
  std::shared_ptr<ChannelDataIpcQueue> queue_;
  ScriptSink sink_;
  PageAlive alive_;
  std::shared_ptr<std::atomic<std::uint32_t>> counter_;  // null for plain channels
};

inline constexpr std::size_t channel_json_inline_limit = 8192;
inline constexpr std::size_t channel_bytes_inline_limit = 1024;

// "[1,2,3]" for the byte values.
std::string bytes_as_json_array(std::string_view bytes);

// Reads the "__CHANNEL__:<id>" text of a command argument to its callback id.
Result<CallbackId> parse_channel_value(const json::Json& value);

// The channel fetch command: "Sorvik-Channel-Id" names the stored payload,
// which only the document it was stored for gets.
BridgeReply channel_fetch(ChannelDataIpcQueue& queue, std::string_view webview_label, const platform::HeaderList& headers,
                          std::uint64_t document = 0);

}  // namespace sorvik::ipc
