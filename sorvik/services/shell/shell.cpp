#include "sorvik/services/shell/shell.hpp"

namespace sorvik::services {

std::unique_ptr<ShellPlugin> new_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace sorvik::services
