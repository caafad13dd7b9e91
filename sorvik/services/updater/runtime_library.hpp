// A library the updater opens when it first needs it rather than at start-up,
// so a client that never updates keeps none of its pages resident. It stays
// open for the life of the process; its functions are taken by name.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

class RuntimeLibrary {
 public:
  explicit RuntimeLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = dlerror();
  }

  template <typename Function>
  void take(Function*& slot, const char* name) {
    slot = handle_ ? reinterpret_cast<Function*>(dlsym(handle_, name)) : nullptr;
    complete_ = complete_ && slot != nullptr;
  }

  // Nothing when it opened and every function taken was found; otherwise
  // "failed to load <what>: " and why.
  Result<void> loaded(std::string_view what) const {
    if (!handle_) return fail("failed to load " + std::string(what) + ": " + error_);
    if (!complete_) return fail("failed to load " + std::string(what) + ": a function is missing");
    return {};
  }

 private:
  void* handle_;
  std::string error_;
  bool complete_ = true;
};

}  // namespace sorvik::services::updater
