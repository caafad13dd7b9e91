// The simulated installer launch: nothing runs, the request is kept.
#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {

// A refusal set earlier fails only this one launch and is then cleared, so that launch is neither
// stored nor recorded, and the next one succeeds.
Result<void> SimBackend::launch_installer(const InstallerLaunch& launch) {
  {
    std::lock_guard lock(mutex_);
    if (installer_refusal_) {
      auto text = std::move(*installer_refusal_);
      installer_refusal_.reset();
      return fail(std::move(text));
    }
    installer_launches_.push_back(launch);
  }
  record("launch installer " + launch.kind + " " + launch.mode + " " + launch.program + " " + launch.parameters);
  return {};
}

// A second call before any launch replaces the earlier refusal text.
void SimBackend::refuse_installer_launch(std::string text) {
  std::lock_guard lock(mutex_);
  installer_refusal_ = std::move(text);
}

std::vector<InstallerLaunch> SimBackend::installer_launches() const {
  std::lock_guard lock(mutex_);
  return installer_launches_;
}

}  // namespace sorvik::platform::sim
