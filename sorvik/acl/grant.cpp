/*
 * Builds execution contexts and grants by compiling their pattern texts, and answers whether a
 * caller or a pair of labels passes them. A remote context keeps its text beside the compiled URL
 * pattern, and make_grant compiles window globs before webview globs, returning the first compile
 * error instead of a grant.
 */
#include "sorvik/acl/grant.hpp"

#include "sorvik/url/glob.hpp"

namespace sorvik::acl {

Result<ExecutionContext> ExecutionContext::remote(std::string_view pattern_text) {
  auto compiled = url::create_grant_pattern(pattern_text);
  if (!compiled) {
    // The error carries both the rejected text and the compiler's own message, so a bad table
    // entry can be traced from the failure alone.
    return fail("URL pattern \"" + std::string(pattern_text) + "\" does not compile: " + compiled.error().text());
  }
  ExecutionContext context;
  context.pattern_text_ = std::string(pattern_text);
  context.pattern_ = std::make_shared<const url::UrlPattern>(std::move(*compiled));
  return context;
}

bool ExecutionContext::admits(const CallerContext& caller) const {
  // A local context admits only local callers; a remote one never admits a local caller, which
  // also guarantees page_url() is non-null before test dereferences it.
  if (is_local()) return caller.is_local();
  return !caller.is_local() && pattern_->test(*caller.page_url());
}

bool CommandGrant::admits_labels(std::string_view window_label, std::string_view webview_label) const {
  // A grant with neither kind of pattern admits no label pair at all.
  for (const auto& p : webview_patterns) {
    if (p->matches(webview_label)) return true;
  }
  for (const auto& p : window_patterns) {
    if (p->matches(window_label)) return true;
  }
  return false;
}

Result<CommandGrant> make_grant(ExecutionContext context, std::span<const std::string_view> window_patterns,
                                std::span<const std::string_view> webview_patterns,
                                std::optional<std::uint64_t> scope_id) {
  CommandGrant grant;
  grant.scope_id = scope_id;
  grant.execution_context = std::move(context);
  auto compile_into = [](std::span<const std::string_view> texts,
                         std::vector<LabelPattern>& out) -> Result<void> {
    for (std::string_view text : texts) {
      auto glob = url::GlobPattern::create(text);
      if (!glob) return fail("glob pattern \"" + std::string(text) + "\" does not compile: " + glob.error().text());
      out.push_back(std::make_shared<const url::GlobPattern>(std::move(*glob)));
    }
    return {};
  };
  // Window patterns compile first, so when both lists hold bad text the window error is the one
  // reported; on any error the partly filled grant is dropped.
  if (auto r = compile_into(window_patterns, grant.window_patterns); !r) return std::unexpected(r.error());
  if (auto r = compile_into(webview_patterns, grant.webview_patterns); !r) return std::unexpected(r.error());
  return grant;
}

}  // namespace sorvik::acl
