/*
 * Builds the "allow-" and "deny-" permission identifiers and the single-command permissions named
 * by them.
 */
#include "sorvik/acl/manifest.hpp"

#include <algorithm>

namespace sorvik::acl {
namespace {

std::string identifier_for(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += command;
  // Replacement starts after the prefix, so only the command's underscores change: "set_title"
  // gives "allow-set-title", while the command list keeps "set_title".
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return identifier_for("allow-", command); }
std::string deny_identifier(std::string_view command) { return identifier_for("deny-", command); }

Permission allow_command(std::string_view command) {
  Permission p;
  p.identifier = allow_identifier(command);
  p.commands_allowed.emplace_back(command);
  return p;
}

Permission deny_command(std::string_view command) {
  Permission p;
  p.identifier = deny_identifier(command);
  p.commands_denied.emplace_back(command);
  return p;
}

}  // namespace sorvik::acl
