/*
 * Fills the record's package fields from compile-time constants; only the version is parsed, and
 * checked stops the builder on failure.
 */
#include "context/package_info.hpp"

#include "context/context.hpp"
#include "sorvik/core/semver.hpp"

namespace quorvanta {

sorvik::PackageInfo build_package_info() {
  return sorvik::PackageInfo{
      .name = package_name,
      .version = checked(sorvik::parse_version(package_version)),
      .authors = package_authors,
      .description = package_description,
      .crate_name = package_code_name,
  };
}

}  // namespace quorvanta
