// The access authority the command bridge asks about every command.
// PLACEHOLDER until the access-control unit lands; the type name is fixed.
#pragma once

namespace sorvik::acl {

class AccessAuthority {};

}  // namespace sorvik::acl
