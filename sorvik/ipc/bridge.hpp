// The common part of both bridge routes: invoke-key check, access check and
// dispatch to the service by name; and the two route handlers around it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/acl/authority.hpp"
#include "sorvik/core/worker_pool.hpp"
#include "sorvik/ipc/args.hpp"
#include "sorvik/ipc/channel.hpp"
#include "sorvik/ipc/events.hpp"
#include "sorvik/ipc/reply.hpp"
#include "sorvik/ipc/request.hpp"
#include "sorvik/platform/events.hpp"
#include "sorvik/platform/http.hpp"

namespace sorvik {

class App;
struct CommandInvocation;

// What the bridge needs of the application it serves; the runtime implements it.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  virtual const std::string& invoke_key() const = 0;
  // Null when no table was given: then every service command is refused.
  virtual const acl::AccessAuthority* access_authority() const = 0;
  // The app-scheme origins of the running backend.
  virtual const acl::LocalOrigins& local_origins() const = 0;
  // The label of the window holding the web view, or none when the view is gone.
  virtual std::optional<std::string> window_of_webview(std::string_view webview_label) const = 0;
  // Hands an admitted call to the service named `service`; false when no
  // service of that name knows the command.
  virtual bool dispatch(std::string_view service, CommandInvocation& invocation) = 0;
  // Evaluates a script in whatever web view the label names when it runs, and
  // whatever document that view holds, on the loop thread (posted when called
  // from another thread); failures are ignored.
  virtual void evaluate_unguarded(std::string_view webview_label, std::string script) = 0;
  // Which document the web view holds now: a number that changes whenever a
  // new document replaces the old one.
  virtual std::uint64_t document_of(std::string_view webview_label) const { return 0; }
  // evaluate_unguarded, but only while the web view still holds `document`: a
  // reply or channel message is for the document that asked, never its successor.
  virtual void evaluate_if_same_document(std::string_view webview_label, std::uint64_t document, std::string script) {
    evaluate_unguarded(webview_label, std::move(script));
  }
  // Which web view the label names now, as an identity never reused in the
  // process; 0 when there is none. Safe from any thread.
  virtual std::uint64_t webview_instance(std::string_view webview_label) const {
    return window_of_webview(webview_label) ? 1 : 0;
  }
  // As `evaluate_unguarded`, but only in that instance: dropped once the label
  // names another web view (a new window of the same label) or none.
  virtual void evaluate_if_same_webview(std::string_view webview_label, std::uint64_t instance, std::string script) {
    if (webview_instance(webview_label) == instance) evaluate_unguarded(webview_label, std::move(script));
  }
  // What reading page input ends with on the loop thread (nothing when empty).
  using PageRead = std::function<std::function<void()>()>;
  // Runs `read` off the loop thread, one read at a time in the order given,
  // then what it returns on the loop thread; `size` is how many bytes of page
  // input it reads. The default runs both at once.
  virtual void read_page_input(PageRead read, std::size_t size) {
    (void)size;
    if (auto then = read()) then();
  }
  // Shows `text` through console.error in that document of the web view, if
  // it is still there; from any thread. A host may gather the errors that come
  // together into one evaluation, in the order given.
  virtual void console_error(std::string_view webview_label, std::uint64_t document, std::string text);
  // Runs `task` on a worker thread of `lane`; the default runs it at once.
  virtual Result<void> run_on_worker(WorkerTask task, WorkerLane lane = WorkerLane::desktop) {
    (void)lane;
    task(std::stop_token());
    return {};
  }
  virtual ipc::ChannelDataIpcQueue& channel_queue() = 0;
  virtual std::shared_ptr<ipc::ChannelDataIpcQueue> shared_channel_queue() = 0;
  // One line to standard error.
  virtual void report_error(std::string_view line) = 0;
  virtual App* app() = 0;
};

using ReplyFunction = std::function<void(ipc::BridgeReply)>;

// The reply of a call, kept by work that finishes later on another thread.
// Replies once; later calls are ignored.
struct DeferredReply {
  std::shared_ptr<ReplyFunction> slot;

  void operator()(ipc::BridgeReply reply) const;
  void ok(const nlohmann::ordered_json& value) const { (*this)(ipc::BridgeReply::ok(value)); }
  void error(std::string text) const { (*this)(ipc::BridgeReply::error(std::move(text))); }
  void error(const Error& failure) const { error(failure.text()); }
};

// One admitted command call as a service sees it.
struct CommandInvocation {
  BridgeHost& host;
  std::string_view service;
  std::string_view command;  // the name after "|"
  const ipc::BridgeRequest& request;
  ipc::CommandArgs args;
  const acl::GrantMatches& grants;
  std::string_view webview_label;
  std::string_view window_label;

  // Replies once; later calls are ignored. May be called from any thread.
  void resolve(ipc::BridgeReply reply) const;
  void resolve_ok(const nlohmann::ordered_json& value) const { resolve(ipc::BridgeReply::ok(value)); }
  void reject(std::string text) const { resolve(ipc::BridgeReply::error(std::move(text))); }

  // A channel the page passed as an argument ("__CHANNEL__:<id>"); it sends
  // only to the calling web view, and nothing once that view is gone.
  ipc::Channel indexed_channel(ipc::CallbackId id) const;

  // The reply, for work that answers later.
  DeferredReply deferred() const { return DeferredReply{reply_slot}; }
  // Runs `work` on a worker thread (what waits must not hold the loop). The
  // invocation's views end when `invoke` returns: `work` captures copies. When
  // no worker can take it, the call is answered with the refusal's text.
  void run_on_worker(std::function<void(std::stop_token)> work, WorkerLane lane = WorkerLane::desktop) const;

  std::shared_ptr<ReplyFunction> reply_slot;
  // The calling web view's identity when the call came (see `webview_instance`).
  std::uint64_t webview_instance = 0;
};

namespace ipc {

// Both routes end here. `reply` is called exactly once, except after a wrong
// invoke key, when nothing is answered.
void process_bridge_request(BridgeHost& host, std::string_view webview_label, BridgeRequest request, ReplyFunction reply);

// The "ipc" scheme handler of one web view. `respond` is called once, from
// any thread, or never (a wrong invoke key). The headers are checked on the
// calling thread; the body is read only for the right key, then parsed off
// the loop thread (`read_page_input`).
void serve_bridge_scheme(BridgeHost& host, std::string_view webview_label, platform::HttpRequest request,
                         std::function<void(platform::HttpResponse)> respond);

// The fallback route: a message posted by the document at `document_url`.
// `answer`, when given, carries the replies that are a callback's JSON value
// straight back to the posting document. The message is checked and parsed
// off the loop thread; only a message with the right key comes back to it.
void receive_posted_message(BridgeHost& host, std::string_view webview_label, std::string message,
                            std::string document_url, platform::PostedAnswer answer = {});

// "console.error(<text as a JSON string>)".
std::string console_error_script(std::string_view text);

// The reply function of the fallback route. With an `answer`, a reply that
// the page would get as runCallback(id, JSON) takes it; bytes and channel
// fetches are still evaluated.
ReplyFunction reply_by_script(BridgeHost& host, std::string webview_label, const BridgeRequest& request,
                              bool custom_protocol_ipc_blocked, platform::PostedAnswer answer = {});

// Evaluation through the bridge host: refused for a web view that is gone,
// otherwise handed to the host (which posts it to the loop thread).
ScriptEvaluator bridge_script_evaluator(BridgeHost& host);

}  // namespace ipc

}  // namespace sorvik
