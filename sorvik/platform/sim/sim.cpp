/*
 * Implements the in-memory simulated backend around one mutex that guards every field: an
 * operation first takes any failure a test injected for it, changes window state under the lock,
 * and then appends a trace line once the lock is released. Posted tasks wait in a queue that
 * `run`, `step` and `run_until_idle` drain on the calling thread. User actions are posted as
 * tasks, so they reach the sink between other tasks. Lookups by id skip destroyed windows, and
 * input aimed at a label goes to the newest live window that carries it. The process seam keeps
 * standard error and exit codes, and may pass them on to a real process.
 */
#include "sorvik/platform/sim/sim.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace sorvik::platform::sim {
namespace {

// The text `inject_failure` uses when it is given none; the final return covers a value that is
// outside the enumeration.
const char* default_text(Failure failure) {
  switch (failure) {
    case Failure::ThreadStart: return "Resource temporarily unavailable (os error 11)";
    case Failure::EventLoop: return "failed to create the event loop: no display available";
    case Failure::WebviewRuntime: return "failed to create the web-view runtime: runtime not installed";
    case Failure::WindowCreate: return "failed to create the window: the window system refused it";
    case Failure::Post: return loop_gone_text;
    case Failure::MenuItemCreate: return "failed to create the menu item: the window system refused it";
    case Failure::MenuCreate: return "failed to create the menu: the window system refused it";
    case Failure::TrayCreate: return "failed to create the tray icon: the notification area refused it";
    case Failure::Open: return "The system cannot find the file specified. (os error 2)";
    case Failure::Notify: return "failed to show the notification: the notification service refused it";
  }
  return "failure";
}

constexpr char no_window_text[] = "the window no longer exists";

}  // namespace

// The process seam of a SimBackend; it writes into its owner's fields and trace.
class SimBackend::Process final : public ProcessSeams {
 public:
  explicit Process(SimBackend& owner) : owner_(owner) {}

  void write_stderr(std::string_view text) override {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.stderr_.append(text);
    }
    // One record a line, so the trace stays one event a line.
    std::string_view rest = text;
    // Dropping one trailing newline keeps "a\nb\n" to two records, "stderr a" and "stderr b", with
    // no empty third. Empty text still gives the single record "stderr ".
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    for (;;) {
      auto end = rest.find('\n');
      owner_.record("stderr " + std::string(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (owner_.options_.forward) owner_.options_.forward->write_stderr(text);
  }

  // This records the code only; the process ends here only if the forwarded seam ends it.
  void exit_process(int code) override {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.exit_code_ = code;
    }
    owner_.record("exit_process " + std::to_string(code));
    if (owner_.options_.forward) owner_.options_.forward->exit_process(code);
  }

  void exit_process_now(int code) override {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.exit_code_ = code;
    }
    owner_.record("exit_process_now " + std::to_string(code));
    if (owner_.options_.forward) owner_.options_.forward->exit_process_now(code);
  }

  int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) override {
    // An injected ThreadStart failure returns EAGAIN without starting a thread, and the failure's
    // text is dropped.
    if (owner_.take_failure(Failure::ThreadStart)) {
      owner_.record("start_thread refused");
      return EAGAIN;
    }
    owner_.record("start_thread");
    return pthread_create(thread, attributes, entry, argument);
  }

 private:
  SimBackend& owner_;
};

SimBackend::SimBackend() : SimBackend(Options{}) {}

// The loop thread starts as the constructing thread; `create_event_loop` and `run` later set it to
// their caller.
SimBackend::SimBackend(Options options)
    : options_(options), process_(std::make_unique<Process>(*this)), loop_thread_(std::this_thread::get_id()) {}

SimBackend::~SimBackend() = default;

ProcessSeams& SimBackend::process() { return *process_; }

// Takes the mutex itself, so no caller may hold it. The echo write's result is ignored.
void SimBackend::record(std::string line) {
  std::lock_guard lock(mutex_);
  if (options_.echo_fd >= 0) {
    std::string out = line + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(options_.echo_fd, out.data(), out.size());
  }
  trace_.push_back(std::move(line));
}

std::vector<std::string> SimBackend::trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

void SimBackend::inject_failure(Failure failure, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // Only one failure per kind waits at a time; a second injection of the same kind replaces the
  // text of the first.
  failures_[failure] = text ? *text : default_text(failure);
}

// One-shot: the entry is erased as it is taken, so only the next operation of that kind fails.
std::optional<std::string> SimBackend::take_failure(Failure failure) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(failure);
  if (found == failures_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  failures_.erase(found);
  return text;
}

Result<void> SimBackend::create_event_loop() {
  if (auto failure = take_failure(Failure::EventLoop)) {
    record("create_event_loop failed");
    return fail(*failure);
  }
  {
    std::lock_guard lock(mutex_);
    loop_created_ = true;
    loop_thread_ = std::this_thread::get_id();
  }
  record("create_event_loop");
  return {};
}

Result<void> SimBackend::create_webview_runtime() {
  if (auto failure = take_failure(Failure::WebviewRuntime)) {
    record("create_webview_runtime failed");
    return fail(*failure);
  }
  record("create_webview_runtime");
  return {};
}

bool SimBackend::is_loop_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == loop_thread_;
}

Result<void> SimBackend::post(std::function<void()> task) {
  // An injected Post failure wins before the stopped check. Once the loop has stopped, every post
  // fails with loop_gone_text. `notify_all` wakes a `run` that blocks when idle.
  if (auto failure = take_failure(Failure::Post)) return fail(*failure);
  {
    std::lock_guard lock(mutex_);
    if (ended_) return fail(loop_gone_text);
    tasks_.push_back(Task{std::move(task)});
  }
  wake_.notify_all();
  return {};
}

Result<void> SimBackend::request_exit(int code) {
  // The exit runs as a queued task, so listeners may prevent it through the CancellableRequest; a
  // refused post records nothing.
  return post([this, code] {
    record("exit requested " + std::to_string(code));
    CancellableRequest answer;
    if (sink_) sink_->on_exit_requested(code, answer);
    if (answer.prevented()) {
      record("exit prevented");
      return;
    }
    stop(code);
  });
}

// Pending tasks are cleared so none runs after the exit, and the sink hears of it with the lock
// released.
void SimBackend::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_code_ = code;
    tasks_.clear();
  }
  record("loop exit " + std::to_string(code));
  if (sink_) sink_->on_loop_exit(code);
}

bool SimBackend::loop_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// The task is moved out under the lock and run without it, so it may post, record or change
// windows.
bool SimBackend::run_one() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task.run();
  return true;
}

bool SimBackend::step() { return run_one(); }

void SimBackend::run_until_idle() {
  for (;;) {
    while (run_one()) {
    }
    // Page-reader work may post tasks, so after waiting for the reader the loop drains the queue
    // again. It returns only when the queue is empty and the reader is idle, or when the loop has
    // stopped.
    if (page_reader_.pending() != 0) {
      page_reader_.wait_idle();
      continue;
    }
    std::lock_guard lock(mutex_);
    if (ended_ || tasks_.empty()) return;
  }
}

int SimBackend::run(EventSink& sink) {
  {
    std::lock_guard lock(mutex_);
    sink_ = &sink;
    loop_thread_ = std::this_thread::get_id();
  }
  record("loop ready");
  // `on_loop_ready` runs before any task that was already queued.
  sink.on_loop_ready();
  for (;;) {
    run_until_idle();
    std::unique_lock lock(mutex_);
    if (ended_) return ended_code_;
    // With `block_when_idle` off, an idle loop returns still_running; otherwise it sleeps until a
    // task arrives or the loop ends, then drains again.
    if (!options_.block_when_idle) return still_running;
    wake_.wait(lock, [this] { return ended_ || !tasks_.empty(); });
  }
}

std::string SimBackend::app_origin(bool use_https_scheme) const {
  return use_https_scheme ? "https://sorvik.localhost" : "http://sorvik.localhost";
}

Result<WindowId> SimBackend::create_window(const WindowCreateRequest& request) {
  const auto& settings = request.settings;
  if (auto failure = take_failure(Failure::WindowCreate)) {
    record("create_window " + settings.label + " failed");
    return fail(*failure);
  }
  SimWindow window;
  {
    std::lock_guard lock(mutex_);
    // Ids come from a counter that starts at 1 and only grows, so an id is never handed out twice.
    window.id = next_window_++;
    window.label = settings.label;
    window.url = request.url;
    window.document_url = request.url;
    window.title = settings.title;
    window.width = settings.width;
    window.height = settings.height;
    window.visible = settings.visible;
    window.minimized = false;
    window.focusable = settings.focusable;
    window.has_icon = request.icon.has_value();
    window.has_webview = request.webview;
    // A bare window keeps no URL and no document-start scripts.
    if (!request.webview) window.url = window.document_url = {};
    if (request.webview) window.document_start_scripts = request.document_start_scripts;
    window.state = initial_state(settings);
    window.follows_system_theme = !settings.theme.has_value();
    windows_.push_back(window);
    // A new window takes the foreground only when it is visible, asks for focus and can take
    // focus.
    if (window.visible && settings.focus && settings.focusable) foreground_ = window.id;
  }
  record("create_window " + settings.label + " " + (request.webview ? request.url : "(no web view)"));
  return window.id;
}

Result<void> SimBackend::change_window(WindowId id, std::string_view what,
                                       const std::function<void(SimWindow&)>& change, std::string_view detail) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    // `find` expects the lock to be held, as it is here; a missing or destroyed window returns its
    // error without recording anything.
    auto window = find(id);
    if (!window) return std::unexpected(window.error());
    change(**window);
    label = (*window)->label;
  }
  record(std::string(what) + " " + label + std::string(detail));
  return {};
}

Result<SimWindow*> SimBackend::find(WindowId id) {
  for (auto& window : windows_) {
    if (window.id == id && !window.destroyed) return &window;
  }
  return fail(no_window_text);
}

// Unlike `find`, this includes destroyed windows, and an unknown id reads as "#<id>", e.g. "#7".
// Callers hold the lock.
std::string SimBackend::label_of(WindowId id) const {
  for (const auto& window : windows_) {
    if (window.id == id) return window.label;
  }
  return "#" + std::to_string(id);
}

Result<void> SimBackend::unminimize_window(WindowId id) {
  return change_window(id, "unminimize", [&](SimWindow& w) {
    w.minimized = false;
  });
}

Result<void> SimBackend::show_window(WindowId id) {
  return change_window(id, "show", [&](SimWindow& w) {
    // Only a hidden window moves to the front when shown; showing a visible window changes nothing
    // but is still recorded.
    if (!w.visible) {
      w.visible = true;
      if (w.focusable) foreground_ = w.id;
    }
  });
}

Result<void> SimBackend::hide_window(WindowId id) {
  return change_window(id, "hide", [&](SimWindow& w) {
    w.visible = false;
    if (foreground_ == w.id) foreground_.reset();
  });
}

Result<void> SimBackend::set_window_focus(WindowId id) {
  bool sent_keys = false;
  auto done = change_window(id, "set_focus", [&](SimWindow& w) {
    // A hidden, minimised or unfocusable window, or one already in front, is left alone and counts
    // no attempt, though "set_focus" is still recorded.
    if (!w.visible || w.minimized || !w.focusable || foreground_ == w.id) return;
    ++w.focus_attempts;
    auto bring_to_front = [&] {
      // Each refusal uses up one count. With refuse_foreground(1), the first try is refused, the
      // Alt keys are queued and the second try brings the window to the front. With
      // refuse_foreground(2), both tries are refused and the window stays behind.
      if (foreground_refusals_ > 0) return --foreground_refusals_, false;
      foreground_ = w.id;
      return true;
    };
    if (bring_to_front()) return;
    // Refused: a left-Alt press and release (left Alt's key, the scan code of
    // Alt, extended) lets the process take the foreground; the second try's
    // answer is not read.
    constexpr std::uint16_t left_alt = 0xA4, alt_scan_code = 0x38;
    synthetic_keys_.push_back({left_alt, alt_scan_code, true, false});
    synthetic_keys_.push_back({left_alt, alt_scan_code, true, true});
    sent_keys = true;
    (void)bring_to_front();
  });
  // The key records follow the "set_focus" record, because `change_window` records once its lock
  // is released.
  if (sent_keys) {
    record("send_input left_alt down");
    record("send_input left_alt up");
  }
  return done;
}

// This sets the count of refusals and does not add to it.
void SimBackend::refuse_foreground(int times) {
  std::lock_guard lock(mutex_);
  foreground_refusals_ = times;
}

std::vector<SimKeyInput> SimBackend::synthetic_key_inputs() const {
  std::lock_guard lock(mutex_);
  return synthetic_keys_;
}

// Nothing is destroyed here: a close is queued as if the user had clicked, so listeners may still
// prevent it. Success only means that the window existed when it was asked for.
Result<void> SimBackend::close_window(WindowId id) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto window = find(id);
    if (!window) return std::unexpected(window.error());
    label = (*window)->label;
  }
  record("close " + label);
  click_close(label);
  return {};
}

// Takes the lock itself, so call it without the mutex held. A missing or destroyed window is
// ignored, which reports a destroy only once. The entry stays in `windows_`, marked destroyed.
void SimBackend::destroy_locked_out(WindowId id) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto window = find(id);
    if (!window) return;
    (*window)->destroyed = true;
    (*window)->visible = false;
    if (foreground_ == id) foreground_.reset();
    label = (*window)->label;
  }
  record("destroy " + label);
  if (sink_) sink_->on_window_destroyed(id);
}

Result<void> SimBackend::destroy_window(WindowId id) {
  {
    std::lock_guard lock(mutex_);
    auto window = find(id);
    if (!window) return std::unexpected(window.error());
  }
  destroy_locked_out(id);
  return {};
}

void SimBackend::click_close(const std::string& label) {
  // Queued like real input, so it arrives between other tasks, not inside one.
  (void)post([this, label] {
    std::optional<WindowId> id;
    {
      std::lock_guard lock(mutex_);
      for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->label == label && !it->destroyed) {
          id = it->id;
          break;
        }
      }
    }
    if (!id) return;
    record("close requested " + label);
    CancellableRequest answer;
    if (sink_) sink_->on_window_close_requested(*id, answer);
    if (answer.prevented()) {
      record("close prevented " + label);
      return;
    }
    destroy_locked_out(*id);
  });
}

void SimBackend::user_minimize(const std::string& label) {
  (void)post([this, label] {
    {
      std::lock_guard lock(mutex_);
      // Every live window with the label is minimised, and the action is recorded even when none
      // matched.
      for (auto& window : windows_) {
        if (window.label == label && !window.destroyed) {
          window.minimized = true;
          if (foreground_ == window.id) foreground_.reset();
        }
      }
    }
    record("user minimizes " + label);
  });
}

void SimBackend::user_resize(const std::string& label, std::uint32_t width, std::uint32_t height) {
  (void)post([this, label, width, height] {
    std::optional<WindowId> id;
    {
      std::lock_guard lock(mutex_);
      // Every live window with the label is resized, but `id` ends on the newest one, which is the
      // only window the sink hears about.
      for (auto& window : windows_) {
        if (window.label == label && !window.destroyed) {
          window.width = width;
          window.height = height;
          id = window.id;
        }
      }
    }
    if (!id) return;
    record("user resizes " + label + " to " + std::to_string(width) + "x" + std::to_string(height));
    if (sink_) sink_->on_window_resized(*id, width, height);
  });
}

void SimBackend::user_activates_other_application() {
  (void)post([this] {
    {
      std::lock_guard lock(mutex_);
      // Only the foreground is cleared; no window hears of it.
      foreground_.reset();
    }
    record("user activates another application");
  });
}

void SimBackend::window_input(const std::string& label, std::string what, std::function<void(SimWindow&)> change,
                              std::function<void(EventSink&, WindowId)> deliver) {
  (void)post([this, label, what = std::move(what), change = std::move(change), deliver = std::move(deliver)] {
    std::optional<WindowId> id;
    {
      std::lock_guard lock(mutex_);
      for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->label == label && !it->destroyed) {
          // `change` runs under the lock, so it must neither record nor take the mutex; `deliver`
          // runs without it.
          change(*it);
          id = it->id;
          break;
        }
      }
    }
    if (!id) return;
    record(what);
    if (sink_) deliver(*sink_, *id);
  });
}

void SimBackend::user_move(const std::string& label, std::int32_t x, std::int32_t y) {
  window_input(
      label, "user moves " + label + " to " + std::to_string(x) + "," + std::to_string(y),
      [x, y](SimWindow& w) {
        // The inner position keeps its offset from the outer one: with outer (100, 100) and inner
        // (108, 139), a move to (300, 50) makes inner (308, 89).
        const std::int32_t dx = w.state.inner_position.x - w.state.outer_position.x;
        const std::int32_t dy = w.state.inner_position.y - w.state.outer_position.y;
        w.state.outer_position = {x, y};
        w.state.inner_position = {x + dx, y + dy};
      },
      [x, y](EventSink& sink, WindowId id) { sink.on_window_moved(id, x, y); });
}

void SimBackend::user_focus(const std::string& label, bool focused) {
  window_input(
      label, std::string(focused ? "focus " : "blur ") + label,
      [this, focused](SimWindow& w) {
        if (focused) foreground_ = w.id;
        else if (foreground_ == w.id) foreground_.reset();
      },
      [focused](EventSink& sink, WindowId id) { sink.on_window_focus_changed(id, focused); });
}

void SimBackend::change_scale(const std::string& label, double scale_factor) {
  // The size is shared between the two lambdas, because `change` computes it under the lock and
  // `deliver` reads it later.
  auto size = std::make_shared<PhysicalSize>();
  window_input(
      label, "scale " + label + " " + std::to_string(scale_factor),
      [scale_factor, size](SimWindow& w) {
        // With scale 1 going to 2, an inner size of 800 by 600 becomes 1600 by 1200, cut toward
        // zero. A stored scale of zero or less counts as 1.
        const double ratio = scale_factor / (w.state.scale_factor > 0 ? w.state.scale_factor : 1);
        w.state.inner_size = {static_cast<std::uint32_t>(w.state.inner_size.width * ratio),
                              static_cast<std::uint32_t>(w.state.inner_size.height * ratio)};
        w.state.scale_factor = scale_factor;
        *size = w.state.inner_size;
      },
      [scale_factor, size](EventSink& sink, WindowId id) {
        sink.on_window_scale_changed(id, scale_factor, size->width, size->height);
      });
}

void SimBackend::change_system_theme(bool dark) {
  (void)post([this, dark] {
    std::vector<WindowId> changed;
    {
      std::lock_guard lock(mutex_);
      for (auto& window : windows_) {
        // Windows with a theme of their own, and those already in the new scheme, are skipped. The
        // theme is recorded even when no window changed.
        if (window.destroyed || !window.follows_system_theme || window.state.dark == dark) continue;
        window.state.dark = dark;
        changed.push_back(window.id);
      }
    }
    record(std::string("system theme ") + (dark ? "dark" : "light"));
    for (WindowId id : changed) {
      if (sink_) sink_->on_window_theme_changed(id, dark);
    }
  });
}

void SimBackend::file_drag(const std::string& label, FileDrag drag) {
  static constexpr const char* phases[] = {"enter", "over", "drop", "leave"};
  // The phase's numeric value picks its name from `phases`.
  std::string what = std::string("drag ") + phases[static_cast<int>(drag.phase)] + " " + label;
  window_input(
      label, std::move(what), [](SimWindow&) {},
      [drag = std::move(drag)](EventSink& sink, WindowId id) { sink.on_file_drag(id, drag); });
}

// Unlike the lookups by id, this also returns a destroyed window, the newest with the label.
std::optional<SimWindow> SimBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->label == label) return *it;
  }
  return std::nullopt;
}

std::vector<SimWindow> SimBackend::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<std::string> SimBackend::foreground() const {
  std::lock_guard lock(mutex_);
  if (!foreground_) return std::nullopt;
  // The front window's label is looked up with `label_of`, under the lock that function expects.
  return label_of(*foreground_);
}

std::string SimBackend::captured_stderr() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

// Empty until the process seam's exit, or its immediate exit, has run.
std::optional<int> SimBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace sorvik::platform::sim
