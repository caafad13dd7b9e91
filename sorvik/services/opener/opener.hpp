// The opener service: opens links with the default handler within the scope
// its grants hand over and, when asked, intercepts link clicks in pages so
// they open outside the web view.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik/acl/manifest.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/url/glob.hpp"

namespace sorvik::services {

// One entry of the opener's scope: {"url": "<glob>", "app": <rule>}. Without a
// program rule an entry matches only a call that names no program; "app": true
// admits any program, false none, a text exactly that program.
struct UrlScopeEntry {
  url::GlobPattern url;
  std::variant<std::monostate, bool, std::string> app;

  bool matches(std::string_view target, const std::optional<std::string>& with) const;
};

Result<UrlScopeEntry> read_url_scope_entry(const acl::ScopeValue& value);

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(bool intercept_link_clicks) : intercept_link_clicks_(intercept_link_clicks) {}
  std::string_view name() const override { return "opener"; }
  // With interception on, the service installs its link-click page script.
  bool intercept_link_clicks() const { return intercept_link_clicks_; }

  std::vector<std::string> page_scripts() const override;
  // "open_url"; the opener's other commands are granted to no page here.
  bool invoke(CommandInvocation& call) override;

 private:
  bool intercept_link_clicks_;
};

std::unique_ptr<OpenerPlugin> new_opener_plugin(bool intercept_link_clicks);

}  // namespace sorvik::services
