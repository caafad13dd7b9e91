// The resolved access table: which command keys are granted to whom.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sorvik/acl/grant.hpp"
#include "sorvik/acl/scope.hpp"

namespace sorvik::acl {

// Command key ("plugin:window|create") -> its grants, byte-wise key order.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedAccessTable {
  GrantMap allowed_commands;
  GrantMap denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  // Service name -> scope every command of that service sees.
  std::map<std::string, CommandScope, std::less<>> global_scopes;
  // Whether keys without the "plugin:" prefix (the application's own commands)
  // are subject to the table.
  bool own_commands_checked = false;
};

}  // namespace sorvik::acl
