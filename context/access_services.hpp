// Per-service command tables from which the manifests and the resolved table are built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvanta::access {

struct GrantedCommand {
  constexpr GrantedCommand(std::string_view name, int triples = 1, std::optional<std::uint64_t> scope = {})
      : command(name), copies(triples), scope_id(scope) {}

  std::string_view command;
  int copies;  // copies of the grant triple
  std::optional<std::uint64_t> scope_id;
};

struct ServiceAccess {
  std::string_view manifest;  // "core:window"
  std::string_view service;   // the service name in command keys: "window"
  // Every command of the service; each gives one allow- and one deny- permission.
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
  std::span<const GrantedCommand> granted;
};

// The 14 services, in the manifest map's order.
std::span<const ServiceAccess> services();

// The scope of the opener's open_url grants.
inline constexpr std::uint64_t opener_scope_id = 1;

}  // namespace quorvanta::access
