/*
 * Answers whether a command may run for a given window, webview and calling page.
 * AccessAuthority::create checks every grant's scope id, then the constructor indexes the allowed
 * and denied grant lists by command key. match applies the deny list first, then filters allowed
 * grants by labels and execution context. decide and check turn the matches into a verdict. URL
 * pattern answers are cached per call in PatternMemo and across calls in a locked ring.
 */
#include "sorvik/acl/authority.hpp"

namespace sorvik::acl {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Copies of a grant triple share one compiled URL pattern; remembering its
// answer spares the second look-up within one decision.
template <class Test>
class PatternMemo {
 public:
  explicit PatternMemo(Test test) : test_(test) {}

  bool admits(const ExecutionContext& context, const CallerContext& caller) {
    const url::UrlPattern* pattern = context.pattern();
    // Local callers and contexts without a pattern skip both caches.
    if (pattern == nullptr || caller.is_local()) return context.admits(caller);
    for (std::size_t i = 0; i < used_; ++i) {
      if (entries_[i].first == pattern) return entries_[i].second;
    }
    const bool result = test_(context, caller);
    // Past four distinct patterns, answers are still computed but no longer kept; the caller is
    // fixed within one match, so the pattern pointer alone is the key.
    if (used_ < entries_.size()) entries_[used_++] = {pattern, result};
    return result;
  }

 private:
  Test test_;
  std::array<std::pair<const url::UrlPattern*, bool>, 4> entries_{};
  std::size_t used_ = 0;
};

}  // namespace

std::string refusal_text(std::string_view command_key) {
  std::string text = "Command ";
  text += command_key;
  text += " not allowed by ACL";
  return text;
}

void GrantMatches::push_back(const CommandGrant* grant) {
  if (size_ < inline_capacity) {
    inline_[size_++] = grant;
    return;
  }
  // On the first overflow the full inline array is copied into spill_ once; after that spill_
  // holds every pointer in order, and size_ counts them all.
  if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
  spill_.push_back(grant);
  ++size_;
}

AccessAuthority::AccessAuthority(ManifestMap manifests, ResolvedAccessTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {
  // std::map nodes do not move, so views into its keys stay valid.
  for (const auto& [key, grants] : table_.allowed_commands) allowed_index_.emplace(key, &grants);
  for (const auto& [key, grants] : table_.denied_commands) denied_index_.emplace(key, &grants);
}

Result<std::shared_ptr<const AccessAuthority>> AccessAuthority::create(ManifestMap manifests,
                                                                      ResolvedAccessTable table) {
  // Both maps are checked, so a deny grant with an unknown scope also fails creation before any
  // authority exists.
  for (const GrantMap* map : {&table.allowed_commands, &table.denied_commands}) {
    for (const auto& [key, grants] : *map) {
      for (const CommandGrant& grant : grants) {
        if (grant.scope_id && !table.command_scopes.contains(*grant.scope_id)) {
          return fail("grant of " + key + " names the unknown command scope " + std::to_string(*grant.scope_id));
        }
      }
    }
  }
  return std::shared_ptr<const AccessAuthority>(new AccessAuthority(std::move(manifests), std::move(table)));
}

GrantMatches AccessAuthority::match(std::string_view command_key, std::string_view window_label,
                                    std::string_view webview_label, const CallerContext& caller) const {
  GrantMatches result;
  PatternMemo memo([this](const ExecutionContext& context, const CallerContext& caller) {
    return pattern_admits(context, caller);
  });
  if (auto denied = denied_index_.find(command_key); denied != denied_index_.end()) {
    for (const CommandGrant& grant : *denied->second) {
      // Deny grants ignore labels: one whose context admits the caller ends the match with no
      // grants, whatever the allow list holds.
      if (memo.admits(grant.execution_context, caller)) return result;
    }
  }
  auto allowed = allowed_index_.find(command_key);
  if (allowed == allowed_index_.end()) return result;
  for (const CommandGrant& grant : *allowed->second) {
    // Labels first: they are cheap, and most refusals end there.
    if (grant.admits_labels(window_label, webview_label) && memo.admits(grant.execution_context, caller)) {
      result.push_back(&grant);
    }
  }
  return result;
}

bool AccessAuthority::pattern_admits(const ExecutionContext& context, const CallerContext& caller) const {
  const url::UrlPattern* pattern = context.pattern();
  // Reached only through PatternMemo, for a non-local caller and a context that has a pattern,
  // which is why both are dereferenced without a test.
  const url::Url& page = *caller.page_url();
  {
    std::lock_guard guard(answers_lock_);
    for (const PatternAnswer& answer : answers_) {
      if (answer.pattern == pattern && answer.page == page) return answer.matches;
    }
  }
  const bool matches = pattern->test(page);
  std::lock_guard guard(answers_lock_);
  answers_[answers_next_] = PatternAnswer{page, pattern, matches};
  // The ring overwrites its oldest slot: with n slots, the n+1th new answer replaces the first.
  answers_next_ = (answers_next_ + 1) % answers_.size();
  return matches;
}

std::optional<std::vector<CommandGrant>> AccessAuthority::match_grants(std::string_view command_key,
                                                                       std::string_view window_label,
                                                                       std::string_view webview_label,
                                                                       const CallerContext& caller) const {
  GrantMatches matches = match(command_key, window_label, webview_label, caller);
  // No matches gives nullopt rather than an empty vector; otherwise the grants are copied out of
  // the table.
  if (matches.empty()) return std::nullopt;
  std::vector<CommandGrant> copies;
  copies.reserve(matches.size());
  for (const CommandGrant& grant : matches) copies.push_back(grant);
  return copies;
}

Decision AccessAuthority::decide(std::string_view command_key, std::string_view window_label,
                                 std::string_view webview_label, const CallerContext& caller) const {
  Decision decision;
  decision.grants = match(command_key, window_label, webview_label, caller);
  // Keys with the plugin: prefix are always subject to the table; other keys only when
  // own_commands_checked is set.
  const bool subject = command_key.starts_with(plugin_prefix) || table_.own_commands_checked;
  if (!decision.grants.empty()) {
    decision.verdict = Verdict::admitted;
  } else if (!subject || command_key == channel_fetch_key) {
    decision.verdict = Verdict::unchecked;
  } else {
    decision.verdict = Verdict::refused;
  }
  return decision;
}

Result<GrantMatches> AccessAuthority::check(std::string_view command_key, std::string_view window_label,
                                            std::string_view webview_label, const CallerContext& caller) const {
  Decision decision = decide(command_key, window_label, webview_label, caller);
  if (decision.verdict == Verdict::refused) return fail(refusal_text(command_key));
  // An unchecked verdict succeeds with an empty match list, so success does not mean that a grant
  // was found.
  return std::move(decision.grants);
}

const CommandScope* AccessAuthority::command_scope(std::uint64_t id) const {
  auto it = table_.command_scopes.find(id);
  // Gives nullptr when the id has no scope; otherwise the pointer refers into table_.
  return it == table_.command_scopes.end() ? nullptr : &it->second;
}

const CommandScope* AccessAuthority::global_scope(std::string_view service) const {
  auto it = table_.global_scopes.find(service);
  return it == table_.global_scopes.end() ? nullptr : &it->second;
}

}  // namespace sorvik::acl
