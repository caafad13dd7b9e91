/*
 * Feeds JSON texts through the updater settings readers and compares either the resulting settings
 * or the exact error text. The table test drives read_updater_settings directly, covering the
 * object form with camelCase and kebab-case keys and the positional array form. The second test
 * goes through read_updater_plugin_settings, which looks up the updater entry in a plugin map and
 * puts a fixed prefix before the reader's reason.
 */
#include "sorvik/config/updater_settings.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace cfg = sorvik::config;
namespace sj = sorvik::json;

namespace {

struct UpdaterCase {
  const char* json;
  std::string error;  // empty: the read succeeds and `check` runs
  // Every success row supplies a check, because calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(const cfg::UpdaterSettings&)> check = nullptr;
};

// Collects each endpoint's href as the URL parser normalised it, so rows compare addresses as
// written back rather than as given.
std::vector<std::string> hrefs(const cfg::UpdaterSettings& s) {
  std::vector<std::string> out;
  for (const auto& e : s.endpoints) out.push_back(e.href());
  return out;
}

TEST(UpdaterSettings, ReaderTable) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  // One plain-http endpoint fails the read even beside an https one, and an explicit false flag
  // acts like an absent one. HTTPS in capitals passes and is written back lower-case, and with the
  // flag set even ftp is accepted. Only pubkey is required: endpoints default to empty, null
  // windows is absent, and an empty windows object still gets Passive.
  const UpdaterCase cases[] = {
      {R"({"active": true, "dialog": true, "endpoints": ["https://app.quorvanta.example/update-metadata.json"],
           "pubkey": "KEY", "windows": {"installMode": "passive"}})",
       "",
       [](auto& s) {
         EXPECT_FALSE(s.dangerous_insecure_transport_protocol);
         EXPECT_EQ(hrefs(s), std::vector<std::string>{"https://app.quorvanta.example/update-metadata.json"});
         EXPECT_EQ(s.pubkey, "KEY");
         ASSERT_TRUE(s.windows);
         EXPECT_EQ(s.windows->install_mode, cfg::InstallMode::Passive);
         EXPECT_TRUE(s.windows->installer_args.empty());
       }},
      // Kebab spellings.
      {R"({"dangerous-insecure-transport-protocol": true, "endpoints": ["http://127.0.0.1:8080/m.json"], "pubkey": "k",
           "windows": {"install-mode": "quiet", "installer-args": ["/norestart"]}})",
       "",
       [](auto& s) {
         // The kebab-case spellings set the same members as their camelCase forms, here allowing a
         // plain-http loopback endpoint.
         EXPECT_TRUE(s.dangerous_insecure_transport_protocol);
         EXPECT_EQ(s.windows->install_mode, cfg::InstallMode::Quiet);
         EXPECT_EQ(s.windows->installer_args, std::vector<std::string>{"/norestart"});
       }},
      // The secure-endpoint rule.
      {R"({"endpoints": ["https://a.example/", "http://b.example/"], "pubkey": "k"})", insecure},
      {R"({"endpoints": ["http://b.example/"], "pubkey": "k", "dangerousInsecureTransportProtocol": false})", insecure},
      {R"({"endpoints": ["HTTPS://B.example/"], "pubkey": "k"})", "",
       [](auto& s) { EXPECT_EQ(hrefs(s), std::vector<std::string>{"https://b.example/"}); }},
      {R"({"endpoints": ["ftp://b.example/"], "pubkey": "k", "dangerousInsecureTransportProtocol": true})", "",
       [](auto& s) { EXPECT_EQ(s.endpoints.size(), 1u); }},
      // Required and defaulted members.
      {R"({"endpoints": []})", "missing field `pubkey`"},
      {R"({"pubkey": "k"})", "",
       [](auto& s) {
         EXPECT_TRUE(s.endpoints.empty());
         EXPECT_FALSE(s.windows);
       }},
      {R"({"pubkey": "k", "windows": null})", "", [](auto& s) { EXPECT_FALSE(s.windows); }},
      {R"({"pubkey": "k", "windows": {}})", "",
       [](auto& s) { EXPECT_EQ(s.windows->install_mode, cfg::InstallMode::Passive); }},
      // Duplicates across spellings, unknown install modes.
      {R"({"pubkey": "k", "windows": {"install-mode": "quiet", "installMode": "quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey": "k", "dangerous-insecure-transport-protocol": true, "dangerousInsecureTransportProtocol": true})",
       "duplicate field `dangerousInsecureTransportProtocol`"},
      {R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      // Types.
      {"null", "invalid type: null, expected struct Config"},
      {R"("updater")", "invalid type: string \"updater\", expected struct Config"},
      {R"({"pubkey": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"pubkey": "k", "endpoints": "https://a.example/"})",
       "invalid type: string \"https://a.example/\", expected a sequence"},
      {R"({"pubkey": "k", "endpoints": ["https://a.example/", 3]})", "invalid type: integer `3`, expected a string"},
      {R"({"pubkey": "k", "endpoints": ["https://a.example/", "no url"]})",
       sorvik::url::parse_url("no url").error().text()},
      {R"({"pubkey": "k", "windows": {"installerArgs": "/q"}})", "invalid type: string \"/q\", expected a sequence"},
      {R"({"pubkey": "k", "windows": 1})", "invalid type: integer `1`, expected struct UpdaterWindowsSettings"},
      // The array form: members in order.
      {R"([false, ["https://a.example/"], "k", {"installMode": "basicUi"}])", "",
       [](auto& s) {
         // The array form is positional: insecure flag, endpoints, pubkey, windows. The
         // three-element row shows windows may be omitted; two elements are too few, five are too
         // many, and the secure-endpoint rule still applies.
         EXPECT_EQ(s.pubkey, "k");
         EXPECT_EQ(s.windows->install_mode, cfg::InstallMode::BasicUi);
       }},
      {R"([true, ["http://a.example/"], "k"])", "", [](auto& s) { EXPECT_FALSE(s.windows); }},
      {R"([false, []])", "invalid length 2, expected struct Config with 4 elements"},
      {R"([false, [], "k", null, 5])", "invalid length 5, expected fewer elements in array"},
      {R"([false, ["http://a.example/"], "k"])", insecure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The text must be valid JSON first, so a failure here points at the row rather than at the
    // reader.
    auto json = sj::parse(c.json);
    ASSERT_TRUE(json) << json.error().text();
    // Duplicates across spellings are reported under the camelCase name. A wrong type for pubkey,
    // endpoints or windows names what was expected, and an unparsable endpoint returns parse_url's
    // own text.
    auto s = cfg::read_updater_settings(*json);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().text();
      c.check(*s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

TEST(UpdaterSettings, PluginEntryFailuresNameTheService) {
  const std::string prefix = "Error deserializing 'plugins.updater' within your Sorvik configuration: ";
  // An empty plugin map reads as if the entry were null, giving the same reason as reading null
  // directly.
  cfg::PluginSettings none;
  auto absent = cfg::read_updater_plugin_settings(none);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text(), prefix + "invalid type: null, expected struct Config");

  cfg::PluginSettings plugins{{"updater", *sj::parse(R"({"endpoints": ["http://a.example/"], "pubkey": "k"})")}};
  auto insecure = cfg::read_updater_plugin_settings(plugins);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().text(),
            prefix + "The configured updater endpoint must use a secure protocol like `https`.");

  plugins["updater"] = *sj::parse(R"({"pubkey": "k", "windows": {"installMode": "quiet"}})");
  auto ok = cfg::read_updater_plugin_settings(plugins);
  ASSERT_TRUE(ok) << ok.error().text();
  // install_mode_name maps the parsed mode back to its camelCase variant text.
  EXPECT_EQ(cfg::install_mode_name(ok->windows->install_mode), "quiet");
}

}  // namespace
