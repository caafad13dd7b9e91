// A header of a scheme response by its name, "<absent>" when it has none.
#pragma once

#include <string>
#include <string_view>

#include "sorvik/platform/http.hpp"

namespace sorvik::ipc::testing {

inline std::string response_header(const platform::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<absent>";
}

}  // namespace sorvik::ipc::testing
