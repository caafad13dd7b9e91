#include "sorvik/ipc/bridge.hpp"

#include <sodium.h>

#include "sorvik/ipc/request_steps.hpp"


namespace sorvik {

void CommandInvocation::resolve(ipc::BridgeReply reply) const {
  if (!reply_slot || !*reply_slot) return;
  ReplyFunction once = std::move(*reply_slot);
  *reply_slot = nullptr;
  once(std::move(reply));
}

void DeferredReply::operator()(ipc::BridgeReply reply) const {
  if (!slot || !*slot) return;
  ReplyFunction once = std::move(*slot);
  *slot = nullptr;
  once(std::move(reply));
}

void BridgeHost::console_error(std::string_view webview_label, std::uint64_t document, std::string text) {
  evaluate_if_same_document(webview_label, document, ipc::console_error_script(text));
}

ipc::Channel CommandInvocation::indexed_channel(ipc::CallbackId id) const {
  std::string label(webview_label);
  BridgeHost* h = &host;
  const std::uint64_t document = host.document_of(label);
  const std::uint64_t instance = webview_instance;
  return ipc::Channel::indexed(
      id, label, host.shared_channel_queue(),
      [h, label, document, instance](std::string script) {
        if (h->webview_instance(label) == instance) h->evaluate_if_same_document(label, document, std::move(script));
      },
      [h, label, document, instance] { return h->webview_instance(label) == instance && h->document_of(label) == document; },
      document);
}

void CommandInvocation::run_on_worker(std::function<void(std::stop_token)> work, WorkerLane lane) const {
  if (auto taken = host.run_on_worker(std::move(work), lane); !taken) reject(taken.error().text());
}

namespace ipc {
namespace {

bool keys_equal(std::string_view a, std::string_view b) {
  // Constant time over the expected length, so timing tells nothing about the key.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view plugin_prefix = "plugin:";

// A wrong key gets no reply at all; only a line on standard error, without keys.
bool key_admitted(BridgeHost& host, std::string_view key) {
  if (keys_equal(key, host.invoke_key())) return true;
  host.report_error("refused a command request with a wrong __SORVIK_INVOKE_KEY__");
  return false;
}

// The key a posted message carries, found without parsing it: the value of
// the last "__SORVIK_INVOKE_KEY__" member written plainly (the page scripts
// write it last). None when there is no such plain member; the parsed
// message is then checked as usual.
std::optional<std::string_view> plain_message_key(std::string_view text) {
  static constexpr std::string_view name = "\"__SORVIK_INVOKE_KEY__\":\"";
  auto at = text.rfind(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + name.size());
  auto end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, end);
  if (key.find('\\') != std::string_view::npos) return std::nullopt;
  return key;
}

ReplyFunction script_reply(BridgeHost& host, std::string webview_label, std::uint64_t document, std::uint64_t instance,
                           const BridgeRequest& request, bool custom_protocol_ipc_blocked, platform::PostedAnswer answer);

// The posting document's URL, parsed. A document posts many messages from
// one URL, so the last one parsed on this thread is kept.
Result<url::Url> document_origin(const std::string& text) {
  thread_local std::string last_text;
  thread_local std::optional<url::Url> last_url;
  if (last_url && text == last_text) return *last_url;
  auto parsed = url::parse_url(text);
  if (parsed) {
    last_text = text;
    last_url = *parsed;
  }
  return parsed;
}

}  // namespace

std::string console_error_script(std::string_view text) {
  return "console.error(" + to_json_text(json::Json(std::string(text))) + ")";
}

void process_bridge_request(BridgeHost& host, std::string_view webview_label, BridgeRequest request, ReplyFunction reply) {
  std::optional<std::string> window_label = host.window_of_webview(webview_label);
  if (!window_label) return;

  const bool local = acl::is_local_page(request.origin, host.local_origins());
  if (!key_admitted(host, request.invoke_key)) return;

  if (request.command == channel_fetch_command) {
    reply(channel_fetch(host.channel_queue(), webview_label, request.headers, host.document_of(webview_label)));
    return;
  }

  std::string_view command = request.command;
  if (!command.starts_with(plugin_prefix)) {
    // No application commands are registered.
    reply(BridgeReply::error("Command " + request.command + " not found"));
    return;
  }

  const acl::AccessAuthority* authority = host.access_authority();
  acl::CallerContext caller = local ? acl::CallerContext::local() : acl::CallerContext::remote(request.origin);
  acl::GrantMatches grants;
  if (!authority) {
    reply(BridgeReply::error(acl::refusal_text(request.command)));
    return;
  }
  auto checked = authority->check(request.command, *window_label, webview_label, caller);
  if (!checked) {
    reply(BridgeReply::error(checked.error().text()));
    return;
  }
  grants = std::move(*checked);

  std::string_view rest = command.substr(plugin_prefix.size());
  auto bar = rest.find('|');
  std::string_view service = rest.substr(0, bar);
  std::string_view name;
  if (bar != std::string_view::npos) {
    name = rest.substr(bar + 1);
    name = name.substr(0, name.find('|'));
  }

  // A reply that comes after the calling web view went away is dropped, and
  // so is one for a view that has since been replaced under the same label.
  const std::uint64_t instance = host.webview_instance(webview_label);
  auto slot = std::make_shared<ReplyFunction>(
      [h = &host, label = std::string(webview_label), instance, reply = std::move(reply)](BridgeReply outcome) {
        if (h->webview_instance(label) != instance) return;
        reply(std::move(outcome));
      });
  CommandInvocation invocation{host, service, name, request, CommandArgs(name, request.body), grants,
                               webview_label, *window_label, slot, instance};
  if (host.dispatch(service, invocation)) return;
  if (*slot) (*slot)(BridgeReply::error("Command " + std::string(name) + " not found"));
}

void serve_bridge_scheme(BridgeHost& host, std::string_view webview_label, platform::HttpRequest request,
                         std::function<void(platform::HttpResponse)> respond) {
  if (request.method == "OPTIONS") {
    respond(preflight_response());
    return;
  }
  if (request.method != "POST") {
    respond(plain_text_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!host.window_of_webview(webview_label)) {
    respond(plain_text_response(500, "failed to acquire webview reference"));
    return;
  }
  auto head = read_bridge_request_head(request);
  if (!head) {
    respond(plain_text_response(500, head.error().text()));
    return;
  }
  // The key is a header: a request without it has its body left unread.
  if (!key_admitted(host, head->request.invoke_key)) return;

  auto responder = std::make_shared<std::function<void(platform::HttpResponse)>>(std::move(respond));
  auto held = std::make_shared<BridgeRequestHead>(std::move(*head));
  BridgeHost* h = &host;
  auto take_body = [h, label = std::string(webview_label), held, responder](std::optional<std::string> body) {
    if (!body) {
      (*responder)(plain_text_response(500, body_too_large_text));
      return;
    }
    const std::size_t size = body->size();
    h->read_page_input([h, label, held, responder, body = std::move(*body)]() mutable -> std::function<void()> {
      if (auto read = read_bridge_request_body(std::move(body), *held); !read)
        return [responder, text = read.error().text()] { (*responder)(plain_text_response(500, text)); };
      return [h, label, held, responder] {
        process_bridge_request(*h, label, std::move(held->request),
                               [responder](BridgeReply reply) { (*responder)(reply_over_scheme(std::move(reply))); });
      };
    }, size);
  };
  if (request.read_body) {
    request.read_body(max_page_input, std::move(take_body));
  } else if (request.body.size() > max_page_input) {
    take_body(std::nullopt);
  } else {
    take_body(std::move(request.body));
  }
}

ReplyFunction reply_by_script(BridgeHost& host, std::string webview_label, const BridgeRequest& request,
                              bool custom_protocol_ipc_blocked, platform::PostedAnswer answer) {
  // The document that sent the message; the reply is for it alone, and never
  // for another web view that took the label since.
  const std::uint64_t document = host.document_of(webview_label);
  const std::uint64_t instance = host.webview_instance(webview_label);
  return script_reply(host, std::move(webview_label), document, instance, request, custom_protocol_ipc_blocked,
                      std::move(answer));
}

namespace {

ReplyFunction script_reply(BridgeHost& host, std::string webview_label, std::uint64_t document, std::uint64_t instance,
                           const BridgeRequest& request, bool custom_protocol_ipc_blocked, platform::PostedAnswer answer) {
  const bool channel_allowed = request.command != channel_fetch_command && !custom_protocol_ipc_blocked;
  const CallbackId callback = request.callback;
  const CallbackId error = request.error;
  BridgeHost* h = &host;
  return [h, label = std::move(webview_label), document, instance, channel_allowed, callback, error,
          answer = std::move(answer)](BridgeReply reply) {
    auto evaluate = [h, &label, document, instance](std::string script) {
      if (h->webview_instance(label) == instance) h->evaluate_if_same_document(label, document, std::move(script));
    };
    // A callback's JSON value goes back the way the message came, when there
    // is one: the page gets the same value and no script is compiled for it.
    auto deliver = [&](CallbackId id, std::string json_text) {
      if (answer)
        answer(id, std::move(json_text));
      else
        evaluate(callback_script(id, json_text));
    };
    auto plain = [&] {
      return Channel::plain(
          callback, label, h->shared_channel_queue(),
          [h, label, document, instance](std::string script) {
            if (h->webview_instance(label) == instance)
              h->evaluate_if_same_document(label, document, std::move(script));
          },
          [h, label, document, instance] {
            return h->webview_instance(label) == instance && h->document_of(label) == document;
          },
          document);
    };
    if (auto* failure = std::get_if<ErrorValue>(&reply.outcome)) {
      deliver(error, to_json_text(failure->value));
    } else if (auto* text = std::get_if<OkJson>(&reply.outcome)) {
      bool structured = !text->text.empty() && (text->text.front() == '{' || text->text.front() == '[');
      // A small text on a plain channel would be delivered inline anyway.
      if (structured && channel_allowed && !(answer && text->text.size() < channel_json_inline_limit))
        plain().send_json(text->text);
      else
        deliver(callback, std::move(text->text));
    } else {
      const auto& bytes = std::get<OkBytes>(reply.outcome).data;
      if (channel_allowed)
        plain().send_bytes(bytes);
      else
        deliver(callback, bytes_as_json_array(bytes));
    }
  };
}

}  // namespace

void receive_posted_message(BridgeHost& host, std::string_view webview_label, std::string message,
                            std::string document_url, platform::PostedAnswer answer) {
  if (!host.window_of_webview(webview_label)) return;
  // Taken on arrival: what the message asks is for the document that posted it.
  std::string label(webview_label);
  const std::uint64_t document = host.document_of(label);
  const std::uint64_t instance = host.webview_instance(label);
  BridgeHost* h = &host;
  const std::size_t size = message.size() + document_url.size();
  host.read_page_input([h, label, document, instance, message = std::move(message), url = std::move(document_url),
                        answer = std::move(answer)]() mutable -> std::function<void()> {
    // A wrong key is refused before the message is parsed, whatever it holds.
    if (auto key = plain_message_key(message); key && !key_admitted(*h, *key)) return {};
    auto origin = document_origin(url);
    if (!origin) {
      h->console_error(label, document, origin.error().text());
      return {};
    }
    auto read = read_posted_message(message, *origin);
    std::string().swap(message);
    if (!read) {
      h->console_error(label, document, read.error().text());
      return {};
    }
    if (!key_admitted(*h, read->request.invoke_key)) return {};
    auto held = std::make_shared<PostedMessage>(std::move(*read));
    return [h, label, document, instance, held, answer = std::move(answer)]() mutable {
      // The posting document is gone: nothing it asked is done.
      if (h->document_of(label) != document || h->webview_instance(label) != instance) return;
      auto reply = script_reply(*h, label, document, instance, held->request, held->custom_protocol_ipc_blocked,
                                std::move(answer));
      process_bridge_request(*h, label, std::move(held->request), std::move(reply));
    };
  }, size);
}

ScriptEvaluator bridge_script_evaluator(BridgeHost& host) {
  return [&host](std::string_view webview, std::string script) -> Result<void> {
    if (!host.window_of_webview(webview)) return fail("failed to acquire webview reference");
    host.evaluate_unguarded(webview, std::move(script));
    return {};
  };
}

}  // namespace ipc

}  // namespace sorvik
