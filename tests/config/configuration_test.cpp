/*
 * Builds the application configuration through build_app_configuration and checks what it carries:
 * the single main window, the top-level record, the build and bundle settings, and the updater
 * plugin entry. Each test rebuilds the configuration, so no state passes between them. The updater
 * entry is checked twice, once as raw JSON text and once through the settings reader, so a change
 * to either the stored entry or the reader shows up here.
 */
#include "context/configuration.hpp"
#include "sorvik/url/url.hpp"

#include <gtest/gtest.h>

#include "context/deployment.hpp"
#include "sorvik/config/updater_settings.hpp"

namespace cfg = sorvik::config;

namespace {

TEST(ClientConfiguration, MainWindowDiffersFromDefaultsInFourKeys) {
  auto config = quorvanta::build_app_configuration();
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& main = config->windows[0];

  // Reading an empty object yields every window default, so diffing against it shows which keys
  // the main window overrides; the expected list also fixes their order as url, width, height,
  // title.
  auto empty = cfg::read_window_settings(sorvik::json::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(cfg::differing_keys(main, *empty), (std::vector<std::string_view>{"url", "width", "height", "title"}));

  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, (cfg::WebviewUrl{cfg::WebviewUrl::Kind::External, "https://app.quorvanta.example/"}));
  EXPECT_EQ(main.title, "Quorvanta");
  EXPECT_EQ(main.width, 1600);
  EXPECT_EQ(main.height, 900);
}

TEST(ClientConfiguration, RecordValues) {
  auto config = quorvanta::build_app_configuration();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Quorvanta");
  EXPECT_EQ(config->version, "3.1.56");
  EXPECT_FALSE(config->main_binary_name);
  EXPECT_EQ(config->identifier, quorvanta::deployment::identifier);
  // The length check constrains the deployment value itself, since the equality above only ties
  // the configuration to it.
  EXPECT_EQ(config->identifier.size(), 17u);
  EXPECT_FALSE(config->tray_icon);
  EXPECT_FALSE(config->with_global_sorvik || config->macos_private_api || config->enable_gtk_app_id);

  // Comparing with a default-constructed value pins every security member at once, so any
  // non-default security setting fails this line.
  EXPECT_EQ(config->security, cfg::SecuritySettings{});
  EXPECT_EQ(config->security.pattern.kind, cfg::PagePattern::Kind::Brownfield);

  ASSERT_TRUE(config->build.dev_url);
  EXPECT_EQ(config->build.dev_url->href(), "https://dev.quorvanta.example:3000/");
  EXPECT_EQ(config->build.dev_url->port_number(), 3000);
  EXPECT_EQ(config->build.frontend_dist, "../dist");

  EXPECT_EQ(config->bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
  EXPECT_EQ(config->bundle.windows.webview_install_mode.kind, cfg::WebviewInstallMode::Kind::DownloadBootstrapper);
  EXPECT_TRUE(config->bundle.windows.webview_install_mode.silent);
  EXPECT_TRUE(config->bundle.windows.allow_downgrades);
}

TEST(ClientConfiguration, UpdaterEntryReadsBack) {
  auto config = quorvanta::build_app_configuration();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->plugins.size(), 1u);
  const auto& entry = config->plugins.at("updater");
  // The manifest is "/update-metadata.json" on the web application's host.
  const std::string manifest =
      "https://" + sorvik::url::parse_url(quorvanta::deployment::web_app_url)->host() + "/update-metadata.json";
  // The comparison is on exact text, so key order, spacing and the single endpoint all matter; the
  // manifest address follows whatever host the deployment's web application address has.
  EXPECT_EQ(entry.dump(), std::string(R"({"active":true,"dialog":true,"endpoints":[")") + manifest +
                              R"("],"pubkey":")" +
                              quorvanta::deployment::updater_pubkey + R"(","windows":{"installMode":"passive"}})");

  // Reading the entry back through the plugin reader shows it passes the secure-endpoint rule,
  // with the insecure flag left false.
  auto updater = cfg::read_updater_plugin_settings(config->plugins);
  ASSERT_TRUE(updater) << updater.error().text();
  EXPECT_FALSE(updater->dangerous_insecure_transport_protocol);
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].href(), manifest);
  EXPECT_EQ(updater->pubkey, quorvanta::deployment::updater_pubkey);
  EXPECT_EQ(updater->pubkey.size(), 152u);
  ASSERT_TRUE(updater->windows);
  EXPECT_EQ(updater->windows->install_mode, cfg::InstallMode::Passive);
  EXPECT_TRUE(updater->windows->installer_args.empty());
}

}  // namespace
