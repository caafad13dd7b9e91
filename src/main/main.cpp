// The start-up sequence: assemble the application, build the context on a
// thread of its own, build, run.
#include <cstddef>
#include <string>

#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "sorvik/core/fatal.hpp"
#include "sorvik/core/thread.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/notification/notification.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "sorvik/services/shell/shell.hpp"
#include "sorvik/services/updater/updater.hpp"

namespace quorvanta {
namespace {

constexpr char context_thread_name[] = "generated sorvik context creation";
// Given explicitly so no default or environment setting of the thread
// facility changes it: the context builder is one long straight sequence.
constexpr std::size_t context_thread_stack = 0x800000;

// Fatal stops write through the backend's process seams while the client runs.
class SeamsInUse {
 public:
  explicit SeamsInUse(sorvik::platform::ProcessSeams& seams) { sorvik::platform::set_process_seams(&seams); }
  ~SeamsInUse() { sorvik::platform::set_process_seams(nullptr); }
  SeamsInUse(const SeamsInUse&) = delete;
  SeamsInUse& operator=(const SeamsInUse&) = delete;
};

}  // namespace

int run_client(sorvik::platform::Backend& backend, ClientParts parts) {
  sorvik::platform::ProcessSeams& process = backend.process();
  SeamsInUse seams(process);

  // 1. The builder with its defaults.
  sorvik::AppBuilder builder = sorvik::new_app_builder();
  // 2.-5. The four services, in the order their page scripts must run.
  sorvik::add_plugin(builder, sorvik::services::new_updater_plugin());
  sorvik::add_plugin(builder, sorvik::services::new_shell_plugin());
  sorvik::add_plugin(builder, sorvik::services::new_opener_plugin(/*intercept_link_clicks=*/true));
  sorvik::add_plugin(builder, sorvik::services::new_notification_plugin());
  // 6. The setup hook.
  sorvik::set_setup_hook(builder, std::move(parts.setup_hook));
  // 7. The one window-event listener.
  sorvik::add_window_event_listener(builder, std::move(parts.window_event_listener));

  // 8. The context, on a thread with a large stack; nothing else meanwhile.
  auto thread = sorvik::spawn_thread_with_stack(context_thread_name, context_thread_stack,
                                                std::move(parts.build_context), process);
  if (!thread) sorvik::fatal_stop("unable to create thread with 8MiB stack: " + thread.error().text());
  auto context = thread->join();
  if (!context) {
    process.write_stderr("the generated Sorvik `Context` panicked during creation\n");
    process.exit_process(101);
    return 101;
  }

  // 9. Build.
  auto app = sorvik::build_app(std::move(builder), std::move(*context), backend);
  if (!app) sorvik::fatal_stop("error while building sorvik application: " + app.error().text());

  // 10. Run; the per-event callback never vetoes anything.
  return sorvik::run_app(**app, on_run_event);
}

}  // namespace quorvanta
