/*
 * Turns the per-service command tables into the two inputs of the access authority. Each service
 * gets a manifest holding its default set and one allow- and one deny- permission per command.
 * Each granted command gets, under the key plugin:<service>|<command>, copies of a grant triple:
 * one grant for the local context and one for each of the two remote page patterns. A command that
 * names a scope id gets the triple tied to the opener scope. build_access_authority combines the
 * manifests and the table, and the table is checked when the authority is created.
 */
#include "context/access_tables.hpp"

#include <array>
#include <string_view>

#include "context/access_services.hpp"
#include "context/deployment.hpp"
#include "sorvik/url/url.hpp"

namespace quorvanta {
namespace {

using sorvik::acl::CommandGrant;
using sorvik::acl::ExecutionContext;

// Passed unchanged to every grant built here, so each grant names the same two window patterns.
constexpr std::array<std::string_view, 2> window_patterns{"main", "meeting-*"};

sorvik::acl::ScopeValue url_entry(std::string_view glob) {
  return sorvik::acl::ScopeValue::object({{"url", std::string(glob)}});
}

// A host from the build settings is literal text inside a pattern.
std::string escape_pattern(std::string_view text) {
  std::string out;
  // Each pattern-syntax character gets a backslash and dots pass through, so a+b becomes a\+b and
  // host:8080 becomes host\:8080.
  for (char c : text) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The three contexts of every grant list, each pattern compiled once.
sorvik::Result<std::vector<ExecutionContext>> execution_contexts() {
  // The first pattern text or remote context that fails ends the build; the returned order, local
  // then product then development, is the order each triple keeps.
  auto product = product_pattern_text();
  if (!product) return std::unexpected(product.error());
  auto development = development_pattern_text();
  if (!development) return std::unexpected(development.error());
  auto remote_product = ExecutionContext::remote(*product);
  if (!remote_product) return std::unexpected(remote_product.error());
  auto remote_development = ExecutionContext::remote(*development);
  if (!remote_development) return std::unexpected(remote_development.error());
  return std::vector<ExecutionContext>{ExecutionContext::local(), std::move(*remote_product),
                                       std::move(*remote_development)};
}

sorvik::Result<std::vector<CommandGrant>> grant_triple(const std::vector<ExecutionContext>& contexts,
                                                       std::optional<std::uint64_t> scope_id) {
  std::vector<CommandGrant> triple;
  for (const ExecutionContext& context : contexts) {
    auto grant = sorvik::acl::make_grant(context, window_patterns, {}, scope_id);
    if (!grant) return std::unexpected(grant.error());
    triple.push_back(std::move(*grant));
  }
  return triple;
}

}  // namespace

sorvik::Result<std::string> product_pattern_text() {
  std::string_view domain = deployment::product_domain;
  if (domain.empty()) return sorvik::fail("the product domain is empty");
  return "https://*." + escape_pattern(domain) + "/*";
}

sorvik::Result<std::string> development_pattern_text() {
  auto dev = sorvik::url::parse_url(deployment::dev_url);
  if (!dev) return sorvik::fail("invalid development address: " + dev.error().text());
  if (!dev->host_record() || dev->host_record()->empty()) {
    return sorvik::fail("the development address has no host");
  }
  std::string text = "https://" + escape_pattern(*dev->host_record());
  if (dev->port_number()) text += ":" + std::to_string(*dev->port_number());
  return text + "/*";
}

sorvik::acl::ManifestMap build_permission_manifests() {
  sorvik::acl::ManifestMap manifests;
  for (const access::ServiceAccess& service : access::services()) {
    sorvik::acl::PermissionManifest manifest;
    sorvik::acl::PermissionSet default_set;
    default_set.identifier = "default";
    default_set.permissions.assign(service.default_set.begin(), service.default_set.end());
    manifest.default_set = std::move(default_set);
    for (std::string_view command : service.commands) {
      auto allow = sorvik::acl::allow_command(command);
      auto deny = sorvik::acl::deny_command(command);
      // emplace leaves an existing entry in place, so a command listed twice keeps its first
      // permission pair.
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    if (service.manifest == "opener") {
      // Carried with the manifest, but not what the open_url grants attach.
      sorvik::acl::Permission urls;
      urls.identifier = "allow-default-urls";
      // Unlike the opener's command scope in the resolved table, this list also admits tel:
      // addresses.
      urls.scope_allow = std::vector<sorvik::acl::ScopeValue>{url_entry("mailto:*"), url_entry("tel:*"),
                                                              url_entry("http://*"), url_entry("https://*")};
      manifest.permissions.emplace(urls.identifier, std::move(urls));
    }
    manifests.emplace(service.manifest, std::move(manifest));
  }
  return manifests;
}

sorvik::Result<sorvik::acl::ResolvedAccessTable> build_resolved_access_table() {
  auto contexts = execution_contexts();
  if (!contexts) return std::unexpected(contexts.error());
  auto plain = grant_triple(*contexts, std::nullopt);
  if (!plain) return std::unexpected(plain.error());
  auto opener = grant_triple(*contexts, access::opener_scope_id);
  if (!opener) return std::unexpected(opener.error());

  sorvik::acl::ResolvedAccessTable table;
  for (const access::ServiceAccess& service : access::services()) {
    for (const access::GrantedCommand& granted : service.granted) {
      const std::vector<CommandGrant>& triple = granted.scope_id ? *opener : *plain;
      std::vector<CommandGrant> grants;
      // The whole triple is repeated: copies 2 gives six grants, local, product and development,
      // then the same three again; copies 0 or less gives an empty list.
      for (int copy = 0; copy < granted.copies; ++copy) grants.insert(grants.end(), triple.begin(), triple.end());
      std::string key = "plugin:";
      key += service.service;
      key += '|';
      key += granted.command;
      // A key that is already present keeps its first grants, because emplace does not replace an
      // entry.
      table.allowed_commands.emplace(std::move(key), std::move(grants));
    }
  }
  sorvik::acl::CommandScope opener_scope;
  opener_scope.allow = {url_entry("https://*"), url_entry("http://*"), url_entry("mailto:*")};
  // This scope must be in the table before AccessAuthority::create runs, since create refuses any
  // grant whose scope id has no entry.
  table.command_scopes.emplace(access::opener_scope_id, std::move(opener_scope));
  // With this false, AccessAuthority::decide leaves commands without the plugin: prefix unchecked
  // rather than refused when no grant matches.
  table.own_commands_checked = false;
  return table;
}

sorvik::Result<std::shared_ptr<const sorvik::acl::AccessAuthority>> build_access_authority() {
  auto manifests = build_permission_manifests();
  auto table = build_resolved_access_table();
  if (!table) return std::unexpected(table.error());
  return sorvik::acl::AccessAuthority::create(std::move(manifests), std::move(*table));
}

}  // namespace quorvanta
