// Permission manifests: the description of every permission a service offers,
// from which the resolved table was derived. No decision reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvik::acl {

// Scope values are opaque to the access check; the command that reads them
// gives them meaning.
using ScopeValue = nlohmann::ordered_json;

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;

  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare identifiers of the manifest's own permissions, or "<manifest>:<set>"
  // for a set of another manifest.
  std::vector<std::string> permissions;

  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  // Ordered byte-wise by identifier.
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::ordered_json> global_scope_schema;
};

// Manifest identifier ("core:window", "opener") -> manifest, byte-wise order.
using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-" / "deny-" followed by the command name with hyphens for underscores.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The permissions that allow, or deny, exactly one command and carry nothing else.
Permission allow_command(std::string_view command);
Permission deny_command(std::string_view command);

}  // namespace sorvik::acl
