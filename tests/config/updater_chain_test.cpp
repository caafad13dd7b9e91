// The updater's settings entry as the application build reads it: a bad entry
// fails the build with the whole chain of texts.
#include <gtest/gtest.h>

#include "context/configuration.hpp"
#include "context/deployment.hpp"
#include "sorvik/url/url.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/updater/updater.hpp"

namespace {

// Pairs the build result with a raw pointer to the updater plugin, taken before the builder takes
// ownership of it; the tests read through the pointer only after a successful build.
struct Built {
  sorvik::Result<std::unique_ptr<sorvik::App>> app;
  sorvik::services::UpdaterPlugin* updater;
};

// Each call makes a fresh builder with only the updater plugin registered and moves the given
// configuration into the context, so the updater sees only that configuration's plugin entries.
Built build_with(sorvik::platform::sim::SimBackend& sim, sorvik::config::AppConfiguration config) {
  auto builder = sorvik::new_app_builder();
  auto plugin = sorvik::services::new_updater_plugin();
  auto* updater = plugin.get();
  sorvik::add_plugin(builder, std::move(plugin));
  sorvik::ApplicationContext context;
  context.config = std::move(config);
  return {sorvik::build_app(std::move(builder), std::move(context), sim), updater};
}

TEST(UpdaterSettingsChain, BadEntriesFailTheBuild) {
  // Every failure text is this fixed prefix, naming the failing plugin and the configuration path,
  // followed by the reader's own reason.
  const std::string prefix =
      "failed to initialize plugin `updater`: Error deserializing 'plugins.updater' within your Sorvik configuration: ";
  struct Case {
    const char* entry;  // nullptr: no entry
    std::string reason;
  } cases[] = {
      {nullptr, "invalid type: null, expected struct Config"},
      {R"({"endpoints": ["http://updates.quorvanta.example/m.json"], "pubkey": "k"})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints": []})", "missing field `pubkey`"},
      {R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "no entry");
    sorvik::config::AppConfiguration config;
    // Leaving the map without an updater key makes the reader see null, which gives the
    // invalid-type reason of the first case.
    if (c.entry) config.plugins["updater"] = *sorvik::json::parse(c.entry);
    // A fresh simulated backend per case keeps one failed build from affecting the next.
    sorvik::platform::sim::SimBackend sim;
    auto built = build_with(sim, std::move(config));
    ASSERT_FALSE(built.app);
    EXPECT_EQ(built.app.error().text(), prefix + c.reason);
  }
}

TEST(UpdaterSettingsChain, ClientConfigurationInitialisesTheUpdater) {
  auto config = quorvanta::build_app_configuration();
  ASSERT_TRUE(config) << config.error().text();
  sorvik::platform::sim::SimBackend sim;
  auto built = build_with(sim, std::move(*config));
  ASSERT_TRUE(built.app) << built.app.error().text();
  // The settings are read only once the build has succeeded, so the plugin holds what it read from
  // the configuration's updater entry.
  const auto& settings = built.updater->settings();
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(),
            "https://" + sorvik::url::parse_url(quorvanta::deployment::web_app_url)->host() + "/update-metadata.json");
  ASSERT_TRUE(settings->windows);
  EXPECT_EQ(settings->windows->install_mode, sorvik::config::InstallMode::Passive);
}

}  // namespace
