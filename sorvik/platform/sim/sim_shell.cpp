// Opening links and showing notifications on the sim: each request is recorded
// and, for notifications, turned into the toast the desktop would show.
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/platform/toast.hpp"

namespace sorvik::platform::sim {
namespace {

// The sim stands for a current desktop, which takes the generic toast template.
constexpr unsigned sim_os_major_version = 10;

}  // namespace

Result<void> SimBackend::open_with_default_handler(std::string_view target) {
  std::string line = "open " + std::string(target);
  if (auto failure = take_failure(Failure::Open)) {
    record(line + " refused");
    return fail(*failure);
  }
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(line);
  }
  record(line);
  return {};
}

Result<void> SimBackend::open_with_program(std::string_view program, std::string_view target) {
  std::string line = "open_with " + std::string(program) + " " + std::string(target);
  if (auto failure = take_failure(Failure::Open)) {
    record(line + " refused");
    return fail(*failure);
  }
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(line);
  }
  record(line);
  return {};
}

Result<void> SimBackend::show_notification(const DesktopNotification& notification) {
  std::string line = "notify " + notification.title.value_or("");
  if (auto failure = take_failure(Failure::Notify)) {
    record(line + " refused");
    return fail(*failure);
  }
  SimNotification shown{notification, toast_app_id(notification), toast_xml(notification, sim_os_major_version)};
  {
    std::lock_guard lock(mutex_);
    notifications_.push_back(std::move(shown));
  }
  record(line);
  return {};
}

std::vector<std::string> SimBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<SimNotification> SimBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace sorvik::platform::sim
