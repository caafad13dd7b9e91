// Command scopes: allow and deny values handed to the commands whose grants name them.
#pragma once

#include <vector>

#include "sorvik/acl/manifest.hpp"

namespace sorvik::acl {

struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;

  bool operator==(const CommandScope&) const = default;
};

// A scope's values once a command has converted them to its own entry type.
template <class Entry>
struct ScopeEntries {
  std::vector<Entry> allow;
  std::vector<Entry> deny;
};

}  // namespace sorvik::acl
