// The access authority the command bridge asks about every command: built once
// from the manifests and the resolved table, then read-only except for the
// per-scope caches, so decisions take no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvik/acl/grant.hpp"
#include "sorvik/acl/local_page.hpp"
#include "sorvik/acl/manifest.hpp"
#include "sorvik/acl/scope.hpp"
#include "sorvik/acl/table.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::acl {

// The bridge's own request for channel data; never refused by the check.
inline constexpr std::string_view channel_fetch_key = "plugin:__SORVIK_CHANNEL__|fetch";

// "Command " + key + " not allowed by ACL".
std::string refusal_text(std::string_view command_key);

// The grants that admitted a caller, in table order. They point into the
// authority that made them, which must outlive the list. Small lists stay
// inline so that a decision does not allocate.
class GrantMatches {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const CommandGrant& operator[](std::size_t i) const { return *(spill_.empty() ? inline_[i] : spill_[i]); }

  class iterator {
   public:
    using value_type = CommandGrant;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const GrantMatches* owner, std::size_t i) : owner_(owner), i_(i) {}
    const CommandGrant& operator*() const { return (*owner_)[i_]; }
    const CommandGrant* operator->() const { return &(*owner_)[i_]; }
    iterator& operator++() { ++i_; return *this; }
    iterator operator++(int) { iterator old = *this; ++i_; return old; }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    const GrantMatches* owner_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

  void push_back(const CommandGrant* grant);

 private:
  static constexpr std::size_t inline_capacity = 8;
  std::array<const CommandGrant*, inline_capacity> inline_{};
  std::vector<const CommandGrant*> spill_;
  std::size_t size_ = 0;
};

enum class Verdict {
  admitted,   // subject to the table and granted
  unchecked,  // not subject to the table (no "plugin:" prefix) or the channel fetch
  refused,
};

struct Decision {
  Verdict verdict = Verdict::refused;
  GrantMatches grants;  // what admitted the caller; may be empty unless admitted
};

class AccessAuthority {
 public:
  // Checks the table's invariant (every scope id a grant names exists).
  static Result<std::shared_ptr<const AccessAuthority>> create(ManifestMap manifests, ResolvedAccessTable table);

  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

  const ManifestMap& manifests() const { return manifests_; }
  const ResolvedAccessTable& table() const { return table_; }

  // Remote with the page URL, unless the page is one of the local origins.
  static CallerContext classify(const url::Url& page_url, const LocalOrigins& local_origins) {
    return is_local_page(page_url, local_origins) ? CallerContext::local() : CallerContext::remote(page_url);
  }

  // The grants that admit the caller, in table order; empty for none. Does not allocate
  // for up to eight admitting grants.
  GrantMatches match(std::string_view command_key, std::string_view window_label, std::string_view webview_label,
                     const CallerContext& caller) const;

  // Copies of the admitting grants, or none.
  std::optional<std::vector<CommandGrant>> match_grants(std::string_view command_key, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerContext& caller) const;

  // The decision for one request, on the key exactly as the page sent it.
  Decision decide(std::string_view command_key, std::string_view window_label, std::string_view webview_label,
                  const CallerContext& caller) const;

  // The decision with a refusal turned into its error text.
  Result<GrantMatches> check(std::string_view command_key, std::string_view window_label,
                             std::string_view webview_label, const CallerContext& caller) const;

  const CommandScope* command_scope(std::uint64_t id) const;
  // Null when the service has none.
  const CommandScope* global_scope(std::string_view service) const;

  // The scope entries a command receives: for each grant with a scope id, that
  // scope's values converted by `convert` (ScopeValue -> Result<Entry>), allow and deny
  // lists appended in grant order. A scope is converted once per entry type and then
  // served from its cache. `convert` must not call back into the authority.
  template <class Entry, class Convert>
  Result<ScopeEntries<Entry>> command_scope_entries(const GrantMatches& grants, Convert&& convert) const;

  // The service's global scope converted the same way (uncached: none exist in this system).
  template <class Entry, class Convert>
  Result<ScopeEntries<Entry>> global_scope_entries(std::string_view service, Convert&& convert) const;

 private:
  AccessAuthority(ManifestMap manifests, ResolvedAccessTable table);

  template <class Entry, class Convert>
  static Result<ScopeEntries<Entry>> convert_scope(const CommandScope& scope, Convert& convert);

  using Index = std::unordered_map<std::string_view, const std::vector<CommandGrant>*>;

  // A page sends many commands from one address, and a URL pattern test costs
  // far more than the rest of a decision: recent answers are kept per page and
  // pattern. Patterns are owned by this table, so their addresses stay unique.
  struct PatternAnswer {
    url::Url page;
    const url::UrlPattern* pattern = nullptr;
    bool matches = false;
  };
  bool pattern_admits(const ExecutionContext& context, const CallerContext& caller) const;

  ManifestMap manifests_;
  ResolvedAccessTable table_;
  Index allowed_index_;  // views into table_'s keys
  Index denied_index_;

  mutable std::mutex answers_lock_;
  mutable std::array<PatternAnswer, 8> answers_;
  mutable std::size_t answers_next_ = 0;

  mutable std::mutex cache_lock_;
  mutable std::map<std::pair<std::uint64_t, std::type_index>, std::shared_ptr<const void>> scope_cache_;
};

template <class Entry, class Convert>
Result<ScopeEntries<Entry>> AccessAuthority::convert_scope(const CommandScope& scope, Convert& convert) {
  ScopeEntries<Entry> out;
  for (const ScopeValue& v : scope.allow) {
    Result<Entry> e = convert(v);
    if (!e) return std::unexpected(e.error());
    out.allow.push_back(std::move(*e));
  }
  for (const ScopeValue& v : scope.deny) {
    Result<Entry> e = convert(v);
    if (!e) return std::unexpected(e.error());
    out.deny.push_back(std::move(*e));
  }
  return out;
}

template <class Entry, class Convert>
Result<ScopeEntries<Entry>> AccessAuthority::command_scope_entries(const GrantMatches& grants,
                                                                  Convert&& convert) const {
  ScopeEntries<Entry> result;
  for (const CommandGrant& grant : grants) {
    if (!grant.scope_id) continue;
    std::shared_ptr<const ScopeEntries<Entry>> converted;
    {
      std::lock_guard guard(cache_lock_);
      auto key = std::make_pair(*grant.scope_id, std::type_index(typeid(Entry)));
      auto it = scope_cache_.find(key);
      if (it != scope_cache_.end()) {
        converted = std::static_pointer_cast<const ScopeEntries<Entry>>(it->second);
      } else {
        const CommandScope* scope = command_scope(*grant.scope_id);
        if (scope == nullptr) return fail("unknown command scope " + std::to_string(*grant.scope_id));
        auto fresh = convert_scope<Entry>(*scope, convert);
        if (!fresh) return std::unexpected(fresh.error());
        converted = std::make_shared<const ScopeEntries<Entry>>(std::move(*fresh));
        scope_cache_.emplace(key, converted);
      }
    }
    result.allow.insert(result.allow.end(), converted->allow.begin(), converted->allow.end());
    result.deny.insert(result.deny.end(), converted->deny.begin(), converted->deny.end());
  }
  return result;
}

template <class Entry, class Convert>
Result<ScopeEntries<Entry>> AccessAuthority::global_scope_entries(std::string_view service, Convert&& convert) const {
  const CommandScope* scope = global_scope(service);
  if (scope == nullptr) return ScopeEntries<Entry>{};
  return convert_scope<Entry>(*scope, convert);
}

}  // namespace sorvik::acl
