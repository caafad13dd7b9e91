// The compiled-in manifests and resolved table against the figures they must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "context/access_tables.hpp"
#include "tests/acl/built_authority.hpp"
#include "sorvik/url/glob.hpp"

namespace {

using sorvik::acl::AccessAuthority;

using sorvik::acl::testing::built_authority;

std::string manifest_of(const std::string& service) {
  static const std::set<std::string> plain{"notification", "opener", "shell", "updater"};
  return plain.contains(service) ? service : "core:" + service;
}

// "plugin:window|create" -> {"window", "create"}
std::pair<std::string, std::string> split_key(const std::string& key) {
  const auto bar = key.find('|');
  return {key.substr(7, bar - 7), key.substr(bar + 1)};
}

TEST(AccessTables, ManifestsHaveTheirPermissionsAndDefaultSets) {
  struct Figure {
    std::size_t default_members;
    std::size_t permissions;
  };
  const std::map<std::string, Figure> figures{
      {"core", {9, 0}},           {"core:app", {7, 28}},      {"core:event", {4, 8}},
      {"core:image", {5, 10}},    {"core:menu", {22, 44}},    {"core:path", {8, 16}},
      {"core:resources", {1, 2}}, {"core:tray", {11, 22}},    {"core:webview", {4, 36}},
      {"core:window", {26, 152}}, {"notification", {16, 32}}, {"opener", {3, 7}},
      {"shell", {1, 10}},         {"updater", {4, 8}},
  };
  const auto& manifests = built_authority().manifests();
  std::vector<std::string> ids;
  std::size_t total = 0;
  for (const auto& [id, manifest] : manifests) {
    ids.push_back(id);
    ASSERT_TRUE(figures.contains(id)) << id;
    const Figure& f = figures.at(id);
    EXPECT_EQ(manifest.permissions.size(), f.permissions) << id;
    ASSERT_TRUE(manifest.default_set.has_value()) << id;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), f.default_members) << id;
    EXPECT_TRUE(manifest.permission_sets.empty()) << id;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << id;
    total += manifest.permissions.size();
  }
  EXPECT_EQ(ids.size(), figures.size());
  EXPECT_EQ(total, 375u);
}

TEST(AccessTables, EveryPermissionButOneFollowsTheAllowDenyRule) {
  int derived = 0;
  for (const auto& [manifest_id, manifest] : built_authority().manifests()) {
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.version || p.description || p.platforms) << id;
      if (manifest_id == "opener" && id == "allow-default-urls") continue;
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      const auto& named = allow ? p.commands_allowed : p.commands_denied;
      const auto& other = allow ? p.commands_denied : p.commands_allowed;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      std::string hyphened = named[0];
      std::replace(hyphened.begin(), hyphened.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphened);
      EXPECT_FALSE(p.scope_allow || p.scope_deny) << id;
      ++derived;
    }
  }
  EXPECT_EQ(derived, 374);

  const auto& urls = built_authority().manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allowed.empty());
  EXPECT_TRUE(urls.commands_denied.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_EQ(nlohmann::ordered_json(*urls.scope_allow),
            nlohmann::ordered_json::parse(
                R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_FALSE(urls.scope_deny.has_value());
  EXPECT_EQ(built_authority().manifests().at("core:app").permissions.at("allow-sorvik-version").commands_allowed,
            std::vector<std::string>{"sorvik_version"});
}

TEST(AccessTables, PermissionsStandInByteOrder) {
  auto ids = [](const std::string& manifest) {
    std::vector<std::string> out;
    for (const auto& [id, p] : built_authority().manifests().at(manifest).permissions) out.push_back(id);
    return out;
  };
  EXPECT_EQ(ids("core:app"),
            (std::vector<std::string>{
                "allow-app-hide", "allow-app-show", "allow-bundle-type", "allow-default-window-icon",
                "allow-fetch-data-store-identifiers", "allow-identifier", "allow-name", "allow-register-listener",
                "allow-remove-data-store", "allow-remove-listener", "allow-set-app-theme",
                "allow-set-dock-visibility", "allow-sorvik-version", "allow-version", "deny-app-hide",
                "deny-app-show", "deny-bundle-type", "deny-default-window-icon",
                "deny-fetch-data-store-identifiers", "deny-identifier", "deny-name", "deny-register-listener",
                "deny-remove-data-store", "deny-remove-listener", "deny-set-app-theme",
                "deny-set-dock-visibility", "deny-sorvik-version", "deny-version"}));
  EXPECT_EQ(ids("opener"), (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                                     "allow-reveal-item-in-dir", "deny-open-path",
                                                     "deny-open-url", "deny-reveal-item-in-dir"}));
  const auto window = ids("core:window");
  auto at = [&](const std::string& id) { return std::find(window.begin(), window.end(), id) - window.begin(); };
  EXPECT_LT(at("allow-set-max-size"), at("allow-set-maximizable"));
  EXPECT_LT(at("allow-set-size"), at("allow-set-size-constraints"));
  EXPECT_EQ(at("deny-available-monitors"), 76);
}

TEST(AccessTables, DefaultSetMembersExist) {
  const auto& manifests = built_authority().manifests();
  for (const auto& [id, manifest] : manifests) {
    for (const std::string& member : manifest.default_set->permissions) {
      if (id == "core") {
        const auto colon = member.rfind(':');
        ASSERT_NE(colon, std::string::npos) << member;
        const std::string other = member.substr(0, colon);
        ASSERT_TRUE(manifests.contains(other)) << member;
        EXPECT_EQ(member.substr(colon + 1), manifests.at(other).default_set->identifier);
      } else {
        EXPECT_TRUE(manifest.permissions.contains(member)) << id << " " << member;
      }
    }
  }
  EXPECT_EQ(manifests.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(manifests.at("opener").default_set->permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(AccessTables, KeysPerServiceAndEveryGrantedCommandHasAnAllowPermission) {
  const std::map<std::string, int> figures{
      {"app", 8},          {"event", 4},  {"image", 5}, {"menu", 22},     {"notification", 16},
      {"opener", 1},       {"path", 8},   {"resources", 1}, {"shell", 1}, {"tray", 11},
      {"updater", 4},      {"webview", 6}, {"window", 30},
  };
  const auto& table = built_authority().table();
  std::map<std::string, int> counted;
  for (const auto& [key, grants] : table.allowed_commands) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto [service, command] = split_key(key);
    ++counted[service];
    const auto& manifest = built_authority().manifests().at(manifest_of(service));
    EXPECT_TRUE(manifest.permissions.contains(sorvik::acl::allow_identifier(command))) << key;
  }
  EXPECT_EQ(counted, figures);
  EXPECT_EQ(table.allowed_commands.size(), 117u);

  std::vector<std::string> keys;
  for (const auto& [key, grants] : table.allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys[81], "plugin:webview|create_webview");  // place 82
  EXPECT_EQ(keys[87], "plugin:window|available_monitors");  // place 88
  EXPECT_EQ(keys[112], "plugin:window|set_badge_count");  // place 113
  EXPECT_EQ(keys.back(), "plugin:window|title");
}

TEST(AccessTables, GrantListsAreCopiesOfTheTriple) {
  const std::set<std::string> doubled{
      "plugin:notification|is_permission_granted", "plugin:notification|notify",
      "plugin:notification|request_permission",    "plugin:notification|show",
      "plugin:tray|get_by_id",                     "plugin:tray|set_icon",
      "plugin:tray|set_tooltip",                   "plugin:updater|check",
      "plugin:window|available_monitors",          "plugin:window|current_monitor",
      "plugin:window|cursor_position",             "plugin:window|get_all_windows",
      "plugin:window|inner_position",              "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",    "plugin:window|is_always_on_top",
      "plugin:window|is_closable",                 "plugin:window|is_decorated",
      "plugin:window|is_enabled",                  "plugin:window|is_focused",
      "plugin:window|is_fullscreen",               "plugin:window|is_maximizable",
      "plugin:window|is_maximized",                "plugin:window|is_minimizable",
      "plugin:window|is_minimized",                "plugin:window|is_resizable",
      "plugin:window|is_visible",                  "plugin:window|monitor_from_point",
      "plugin:window|outer_position",              "plugin:window|outer_size",
      "plugin:window|primary_monitor",             "plugin:window|scale_factor",
      "plugin:window|theme",                       "plugin:window|title",
  };
  ASSERT_EQ(doubled.size(), 34u);
  const std::string product = "https://*.quorvanta.example/*";
  const std::string development = "https://dev.quorvanta.example:3000/*";
  EXPECT_EQ(quorvanta::product_pattern_text().value(), product);
  EXPECT_EQ(quorvanta::development_pattern_text().value(), development);

  const sorvik::url::UrlPattern* shared_product = nullptr;
  int with_two = 0;
  for (const auto& [key, grants] : built_authority().table().allowed_commands) {
    const std::size_t copies = doubled.contains(key) ? 2 : 1;
    with_two += copies == 2;
    ASSERT_EQ(grants.size(), 3 * copies) << key;
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const auto& context = grants[i].execution_context;
      switch (i % 3) {
        case 0: EXPECT_TRUE(context.is_local()) << key; break;
        case 1: EXPECT_EQ(context.pattern_text(), product) << key; break;
        case 2: EXPECT_EQ(context.pattern_text(), development) << key; break;
      }
      if (i % 3 == 1) {
        // Compiled once at start-up and shared by every copy.
        if (shared_product == nullptr) shared_product = context.pattern();
        EXPECT_EQ(context.pattern(), shared_product) << key;
      }
      ASSERT_EQ(grants[i].window_patterns.size(), 2u) << key;
      EXPECT_EQ(grants[i].window_patterns[0]->text(), "main");
      EXPECT_EQ(grants[i].window_patterns[1]->text(), "meeting-*");
      EXPECT_TRUE(grants[i].webview_patterns.empty()) << key;
      if (key == "plugin:opener|open_url") {
        EXPECT_EQ(grants[i].scope_id, std::optional<std::uint64_t>(1));
      } else {
        EXPECT_FALSE(grants[i].scope_id.has_value()) << key;
      }
    }
  }
  EXPECT_EQ(with_two, 34);
}

TEST(AccessTables, ScopesAndTheRestOfTheTable) {
  const auto& table = built_authority().table();
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.own_commands_checked);
  ASSERT_EQ(table.command_scopes.size(), 1u);
  const auto& scope = table.command_scopes.at(1);
  EXPECT_EQ(nlohmann::ordered_json(scope.allow),
            nlohmann::ordered_json::parse(R"([{"url":"https://*"},{"url":"http://*"},{"url":"mailto:*"}])"));
  EXPECT_TRUE(scope.deny.empty());
}

}  // namespace
