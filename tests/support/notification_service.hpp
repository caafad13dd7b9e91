// A fake of the desktop's notification service (org.freedesktop.Notifications)
// on a test's bus, served from a thread of its own, recording what it got.
//
// Use: `NotificationService service(bus.address(), {.answer = Answer::held});`
// then check `service.ready()`. It answers Notify at once, holds every answer
// until `release()` (a slow desktop), or never answers anything, not even
// GetCapabilities (a hung one); it offers "body-markup" or not
// (`set_body_markup`). `received()` lists the notifications as sent,
// `holding()` and `answered()` count the answers, `capability_reads()` the
// GetCapabilities calls. All of it may be read from any thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvik::e2e {

// Serves the notification interface from its own GDBus connection on a private main context, run
// by one extra thread; the test thread and that thread share state only through mutex_, and
// replies are sent only on the serving thread.
class NotificationService {
 public:
  // Read under the lock on each call. With at_once, Notify is answered inside on_method. With held
  // or never, Notify is kept in held_. Only never also keeps GetCapabilities, in unanswered_.
  enum class Answer {
    at_once,
    held,   // until release()
    never,  // nothing, not even on release(): a service that hangs
  };
  // Copied into answer_ and body_markup_ at construction; both can change later through release()
  // and set_body_markup().
  struct Options {
    Answer answer = Answer::at_once;
    bool body_markup = true;
  };
  // One Notify call as the service got it.
  struct Received {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon, summary, body;
    std::vector<std::string> actions;
    std::vector<std::string> hints;  // the hints' names
    std::int32_t timeout = 0;
  };

  explicit NotificationService(const std::string& address) : NotificationService(address, Options{}) {}
  // context_ and loop_ exist before the thread starts, because serve pushes context_ as its thread
  // default. The wait ends when serve sets ready_ or error_, or after 20 seconds; on that timeout
  // ready() is false and error() is still empty.
  NotificationService(const std::string& address, Options options)
      : answer_(options.answer), body_markup_(options.body_markup) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ready_ || !error_.empty(); });
  }
  // The quit is handed to context_, so the loop stops on the serving thread. serve then drops the
  // calls it still holds and closes its connection. Only after the join is nothing using loop_ and
  // context_, so they are unreferenced last.
  ~NotificationService() {
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // The service owns its name on the bus.
  bool ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  // Why it is not ready.
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Read on each GetCapabilities call, so it only changes the answers to later reads.
  void set_body_markup(bool offered) {
    std::lock_guard lock(mutex_);
    body_markup_ = offered;
  }
  // Answers every held call, and from now on answers at once (a service that
  // never answers stays so).
  void release() {
    g_main_context_invoke(context_, [](gpointer self) {
      static_cast<NotificationService*>(self)->answer_held();
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Counts the Notify calls in held_; GetCapabilities calls kept by a hung service are not
  // counted.
  int holding() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  // Counts every Notify reply sent, whether sent at once or on release.
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  int capability_reads() {
    std::lock_guard lock(mutex_);
    return capability_reads_;
  }
  // A copy taken under the lock, so the serving thread may go on appending.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Built from one received() snapshot, in arrival order.
  std::vector<std::string> summaries() {
    std::vector<std::string> out;
    for (const auto& notification : received()) out.push_back(notification.summary);
    return out;
  }

 private:
  // Only this single interface is registered (interfaces[0]); the signals are declared here but
  // never emitted by this class.
  static constexpr char interface_xml[] = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

  // Runs on the service thread. Setup is connect, parse, register, then request the name; any
  // failure skips the rest and goes to the shared cleanup after the loop.
  void serve(const std::string& address) {
    // The connection created next dispatches its method calls on the context that is current here,
    // so on_method runs on this thread.
    g_main_context_push_thread_default(context_);
    GError* failure = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(interface_xml, &failure) : nullptr;
    // Only method calls are handled; `this` is passed as user data to on_method.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    bool ok = node && g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                        &vtable, this, nullptr, &failure) != 0;
    if (ok) {
      // Owned before the constructor returns, so the first notification finds it.
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, &failure);
      ok = owned != nullptr;
      if (owned) g_variant_unref(owned);
    }
    {
      std::lock_guard lock(mutex_);
      // The GError's text is preferred; the fallback covers a null connection that left no GError.
      if (ok) ready_ = true;
      else error_ = failure ? failure->message : "no bus at " + address;
    }
    if (failure) g_error_free(failure);
    // Notified after the lock is released, so the constructor wakes and can take mutex_ at once.
    changed_.notify_all();
    // Blocks until the destructor's quit arrives; skipped when setup failed, so the thread ends at
    // once.
    if (ok) g_main_loop_run(loop_);
    {
      // Drops this object's references to calls never replied to; no reply is sent for them.
      std::lock_guard lock(mutex_);
      for (GDBusMethodInvocation* call : held_) g_object_unref(call);  // unanswered: the caller hears of the bus going
      held_.clear();
      for (GDBusMethodInvocation* call : unanswered_) g_object_unref(call);
      unanswered_.clear();
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  // The calls are swapped out under the lock but answered after it is released, because answer()
  // takes mutex_ itself. Switching to at_once first makes Notify calls that arrive later be
  // answered directly. In never mode held_ stays as it was.
  void answer_held() {
    std::vector<GDBusMethodInvocation*> calls;
    {
      std::lock_guard lock(mutex_);
      if (answer_ == Answer::never) return;
      answer_ = Answer::at_once;
      calls.swap(held_);
    }
    for (GDBusMethodInvocation* call : calls) answer(call);
  }

  // Ids count from 1 across all replies: the first answered Notify gets 1 and the third gets 3,
  // whatever order they arrived in.
  void answer(GDBusMethodInvocation* call) {
    std::uint32_t id;
    {
      std::lock_guard lock(mutex_);
      ++answered_;
      id = ++last_id_;
    }
    // Hands the reply to GDBus, which takes over the invocation reference from here on.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      {
        std::lock_guard lock(self->mutex_);
        ++self->capability_reads_;
        // Counted before the check, so a hung service still shows the read it ignored.
        if (self->answer_ == Answer::never) return self->unanswered_.push_back(invocation);
      }
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      // "body" is always offered. With markup on, the reply is ["body", "body-markup"].
      g_variant_builder_add(&caps, "s", "body");
      bool markup;
      {
        std::lock_guard lock(self->mutex_);
        markup = self->body_markup_;
      }
      if (markup) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      Received got;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      // The &s formats borrow strings from parameters, so they are copied into got right away.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &got.replaces_id, &icon, &summary, &body, &actions,
                    &hints, &got.timeout);
      got.app_name = app;
      got.icon = icon;
      got.summary = summary;
      got.body = body;
      const gchar* text = nullptr;
      while (g_variant_iter_next(actions, "&s", &text)) got.actions.emplace_back(text);
      GVariant* value = nullptr;
      // Each boxed value is unreferenced at once; only the key is kept.
      while (g_variant_iter_next(hints, "{&sv}", &text, &value)) {
        got.hints.emplace_back(text);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      Answer answer;
      {
        std::lock_guard lock(self->mutex_);
        // Recorded before the answer mode is read, so a held call is already visible in
        // received().
        self->received_.push_back(std::move(got));
        answer = self->answer_;
        if (answer != Answer::at_once) self->held_.push_back(invocation);  // ours until answered
      }
      // Answered outside the lock, for the same reason as in answer_held.
      if (answer == Answer::at_once) self->answer(invocation);
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      // Any other declared method, such as CloseNotification, gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Guards every field below it: readiness, mode, markup flag, pending calls, counters and the
  // received list.
  std::mutex mutex_;
  // Used only to wake the constructor once serve has set ready_ or error_.
  std::condition_variable changed_;
  bool ready_ = false;
  std::string error_;
  Answer answer_;
  bool body_markup_;
  std::vector<GDBusMethodInvocation*> held_;
  std::vector<GDBusMethodInvocation*> unanswered_;  // other calls a hung service got
  int answered_ = 0;
  int capability_reads_ = 0;
  std::uint32_t last_id_ = 0;
  std::vector<Received> received_;
};

}  // namespace sorvik::e2e
