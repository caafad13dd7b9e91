/*
 * Handles the "open_url" command: it checks the URL and the optional program against URL scope
 * entries, then hands the opening to the backend on a worker. OpenerPlugin::invoke accepts only
 * "open_url". open_url reads "url" and "with", then collects the call's command scope entries and
 * the global "opener" entries, both parsed by read_url_scope_entry. It refuses unless no deny
 * entry matches and at least one allow entry matches, each test going through
 * UrlScopeEntry::matches. page_scripts adds the link-click script only when interception was
 * switched on at construction.
 */
#include "sorvik/services/opener/opener.hpp"

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/scripts/desktop_scripts.hpp"

namespace sorvik::services {
namespace {

// Both arguments are read before any access check, so a malformed call is refused with the
// reader's own error text.
void open_url(CommandInvocation& call) {
  auto target = call.args.required("url", json::read_string);
  if (!target) return call.reject(target.error().text());
  auto with = call.args.optional("with", json::read_string);
  if (!with) return call.reject(with.error().text());

  // Without an access authority nothing can be allowed, so the call gets the same refusal text as
  // a scope denial.
  const acl::AccessAuthority* authority = call.host.access_authority();
  if (authority == nullptr) return call.reject("Not allowed to open url " + *target);
  auto scope = authority->command_scope_entries<UrlScopeEntry>(call.grants, read_url_scope_entry);
  if (!scope) return call.reject(scope.error().text());
  auto global = authority->global_scope_entries<UrlScopeEntry>("opener", read_url_scope_entry);
  if (!global) return call.reject(global.error().text());

  // Checks the command list first and then the global list; the answer is the same in either
  // order, so any matching entry in either list counts.
  const auto any_matches = [&](const std::vector<UrlScopeEntry>& a, const std::vector<UrlScopeEntry>& b) {
    for (const auto* list : {&a, &b})
      for (const auto& entry : *list)
        if (entry.matches(*target, *with)) return true;
    return false;
  };
  // A deny entry wins over every allow entry.
  if (any_matches(scope->deny, global->deny) || !any_matches(scope->allow, global->allow)) {
    std::string text = "Not allowed to open url " + *target;
    if (*with) text += " with " + **with;
    return call.reject(std::move(text));
  }

  App* app = call.host.app();
  if (app == nullptr) return call.reject("the application is no longer running");
  // Starting a program (or asking the desktop which one) may wait: a worker does it.
  call.run_on_worker([app, reply = call.deferred(), target = std::move(*target), with = std::move(*with)](std::stop_token) {
    // A named program goes to open_with_program and no program goes to the default handler; a
    // backend error is passed to the page unchanged.
    auto opened = with ? app->backend().open_with_program(*with, target) : app->backend().open_with_default_handler(target);
    if (!opened) return reply.error(opened.error());
    reply.ok(nullptr);
  });
}

}  // namespace

// The URL glob is tested first. After that, no "app" rule matches only a call with no program;
// true matches any call; false matches only calls with no program; a text matches only that exact
// program name, e.g. rule "viewer" with `with` unset fails.
bool UrlScopeEntry::matches(std::string_view target, const std::optional<std::string>& with) const {
  if (!url.matches(target)) return false;
  if (std::holds_alternative<std::monostate>(app)) return !with.has_value();
  if (const bool* any = std::get_if<bool>(&app)) return *any || !with.has_value();
  return with && *with == std::get<std::string>(app);
}

// Field 0 is "url", a text compiled into a glob; field 1 is "app", which may be a boolean, a text
// or null. Null or absent leaves the rule as monostate. A glob that fails to compile aborts the
// whole entry with its error.
Result<UrlScopeEntry> read_url_scope_entry(const acl::ScopeValue& value) {
  static constexpr json::Field fields[] = {{"url", true}, {"app"}};
  static constexpr json::StructShape shape{"struct EntryRaw", fields};
  std::optional<url::GlobPattern> pattern;
  std::variant<std::monostate, bool, std::string> app;
  auto read = json::read_struct(value, shape, [&](std::size_t field, const json::Json& v) -> Result<void> {
    if (field == 0) {
      auto text = json::read_string(v);
      if (!text) return std::unexpected(text.error());
      auto glob = url::GlobPattern::create(*text);
      if (!glob) return std::unexpected(glob.error());
      pattern = std::move(*glob);
    } else if (v.is_boolean()) {
      app = v.get<bool>();
    } else if (!v.is_null()) {
      auto text = json::read_string(v);
      if (!text) return std::unexpected(text.error());
      app = std::move(*text);
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return UrlScopeEntry{std::move(*pattern), std::move(app)};
}

// Without interception pages get no script; with it they get the link script wrapped by
// scripts::function_scope.
std::vector<std::string> OpenerPlugin::page_scripts() const {
  if (!intercept_link_clicks_) return {};
  return {scripts::function_scope(scripts::opener_open_links_script())};
}

// Returning false for any other command tells the caller this plugin does not handle it.
bool OpenerPlugin::invoke(CommandInvocation& call) {
  if (call.command != "open_url") return false;
  open_url(call);
  return true;
}

std::unique_ptr<OpenerPlugin> new_opener_plugin(bool intercept_link_clicks) {
  return std::make_unique<OpenerPlugin>(intercept_link_clicks);
}

}  // namespace sorvik::services
