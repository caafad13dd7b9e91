// The shell service: opens links and paths with the default handler within the
// allowed scope.
#pragma once

#include <memory>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
};

std::unique_ptr<ShellPlugin> new_shell_plugin();

}  // namespace sorvik::services
