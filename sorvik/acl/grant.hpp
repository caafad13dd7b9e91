// One grant of the resolved table and what the check knows of its caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"
#include "sorvik/url/pattern.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::url {
class GlobPattern;
}

namespace sorvik::acl {

// What the check knows of the calling page. A remote caller borrows the page
// URL: it is built for one check and must not outlive the URL.
class CallerContext {
 public:
  static CallerContext local() { return CallerContext(nullptr); }
  static CallerContext remote(const url::Url& page_url) { return CallerContext(&page_url); }

  bool is_local() const { return page_url_ == nullptr; }
  // Null for a local caller.
  const url::Url* page_url() const { return page_url_; }

 private:
  explicit CallerContext(const url::Url* page_url) : page_url_(page_url) {}
  const url::Url* page_url_;
};

// Where the callers that a grant admits come from: the system's own content,
// or remote pages that a URL pattern matches.
class ExecutionContext {
 public:
  static ExecutionContext local() { return ExecutionContext(); }
  // Compiles the pattern; a text that does not compile is an error.
  static Result<ExecutionContext> remote(std::string_view pattern_text);

  bool is_local() const { return pattern_ == nullptr; }
  // Empty for a local context.
  const std::string& pattern_text() const { return pattern_text_; }
  // The compiled pattern, shared by every copy; null for a local context.
  const url::UrlPattern* pattern() const { return pattern_.get(); }

  // Local admits local; remote admits remote pages its pattern matches.
  bool admits(const CallerContext& caller) const;

 private:
  ExecutionContext() = default;
  std::string pattern_text_;
  std::shared_ptr<const url::UrlPattern> pattern_;
};

// Compiled label patterns are shared by every copy of a grant.
using LabelPattern = std::shared_ptr<const url::GlobPattern>;

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  ExecutionContext execution_context = ExecutionContext::local();

  // Webview patterns are tried first; with none matching, the window patterns decide.
  bool admits_labels(std::string_view window_label, std::string_view webview_label) const;
};

// A grant with its glob patterns compiled; the first that does not compile is the error.
Result<CommandGrant> make_grant(ExecutionContext context, std::span<const std::string_view> window_patterns,
                                std::span<const std::string_view> webview_patterns = {},
                                std::optional<std::uint64_t> scope_id = std::nullopt);

}  // namespace sorvik::acl
