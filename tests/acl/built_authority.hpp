// The client's own access authority, built once for every test of a program.
#pragma once

#include <gtest/gtest.h>

#include "context/access_tables.hpp"
#include "sorvik/acl/authority.hpp"

namespace sorvik::acl::testing {

inline const AccessAuthority& built_authority() {
  static const auto built = quorvanta::build_access_authority();
  if (!built) ADD_FAILURE() << built.error().text();
  return **built;
}

}  // namespace sorvik::acl::testing
