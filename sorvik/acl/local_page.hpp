// Which pages count as the application's own packed content. The app-scheme
// origins differ per platform backend ("http://sorvik.localhost" and
// "https://sorvik.localhost" on one, "sorvik://localhost" on another), so the
// backend states them and they are handed in, never assumed here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::acl {

class LocalOrigins {
 public:
  LocalOrigins() = default;

  // Each text must be a bare origin: scheme, host and optional port, with
  // nothing but an optional "/" after it.
  static Result<LocalOrigins> create(std::span<const std::string_view> origins);
  static Result<LocalOrigins> create(std::initializer_list<std::string_view> origins) {
    return create(std::span<const std::string_view>(origins.begin(), origins.size()));
  }

  // Same scheme, host and port as one of the origins. The port is compared:
  // another port on the app host is another origin, served by whatever listens
  // there, not by the application.
  bool contains(const url::Url& page_url) const;

  bool empty() const { return origins_.empty(); }

 private:
  struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  std::vector<Origin> origins_;
};

// Whether a page counts as the system's own content.
inline bool is_local_page(const url::Url& page_url, const LocalOrigins& origins) {
  return origins.contains(page_url);
}

}  // namespace sorvik::acl
