/*
 * Answers the simulated backend's folder lookups from its `folders` settings, each under the
 * backend mutex. A known folder missing from the map, or an unset or empty value, fails with one
 * fixed message; only the current directory fails with the configurable `current_error`.
 */
#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {
namespace {

Result<std::string> present(const std::optional<std::string>& value) {
  if (!value || value->empty()) return fail("the folder is not available");
  return *value;
}

}  // namespace

Result<std::string> SimBackend::known_folder(KnownFolder folder) {
  std::lock_guard lock(mutex_);
  auto found = folders.known.find(folder);
  if (found == folders.known.end()) return fail("the folder is not available");
  return present(found->second);
}

Result<std::string> SimBackend::executable_folder() {
  std::lock_guard lock(mutex_);
  return present(folders.executable);
}

Result<std::string> SimBackend::temporary_folder() {
  std::lock_guard lock(mutex_);
  return present(folders.temporary);
}

Result<std::string> SimBackend::current_directory() {
  std::lock_guard lock(mutex_);
  // Unlike the other lookups, the failure text here comes from `current_error`, so a test can
  // choose the reason.
  if (!folders.current || folders.current->empty()) return fail(folders.current_error);
  return *folders.current;
}

}  // namespace sorvik::platform::sim
