// Builds the one ApplicationContext of the process from compiled-in data.
#pragma once

#include <utility>

#include "sorvik/runtime/context.hpp"
#include "sorvik/core/error.hpp"

namespace quorvanta {

// Runs on the context thread that `main` starts for it. Every compiled-in text
// that holds a structured value is parsed here, and a failed parse stops the
// builder through `sorvik::panic`: there is never a partial record.
sorvik::ApplicationContext build_application_context();

// The one place a failed compiled-in parse stops the builder, so every such
// report carries the same source position.
[[noreturn]] void stop_on_parse_failure(const sorvik::Error& error);

// Unwraps a parse of compiled-in data.
template <class T>
T checked(sorvik::Result<T> result) {
  if (!result) stop_on_parse_failure(result.error());
  return std::move(*result);
}

}  // namespace quorvanta
