// The compiled-in access-control tables: the 14 permission manifests, the
// resolved table and the authority built from them.
#pragma once

#include <memory>
#include <string>

#include "sorvik/acl/authority.hpp"
#include "sorvik/acl/manifest.hpp"
#include "sorvik/acl/table.hpp"
#include "sorvik/core/error.hpp"

namespace quorvanta {

// Remote pages admitted by the table: secure hosts under the product domain,
// and the development address.
sorvik::Result<std::string> product_pattern_text();
sorvik::Result<std::string> development_pattern_text();

sorvik::acl::ManifestMap build_permission_manifests();
// Fails when a pattern does not compile.
sorvik::Result<sorvik::acl::ResolvedAccessTable> build_resolved_access_table();

sorvik::Result<std::shared_ptr<const sorvik::acl::AccessAuthority>> build_access_authority();

}  // namespace quorvanta
