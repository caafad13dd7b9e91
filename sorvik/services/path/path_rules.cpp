/*
 * Builds one table of path functions for Windows rules and one for POSIX rules. rules_for returns
 * the POSIX table only for PathRules::Posix; any other value gets the Windows table.
 */
#include "sorvik/services/path/path_rules.hpp"

#include "sorvik/services/path/posix_path.hpp"
#include "sorvik/services/path/windows_path.hpp"

namespace sorvik::services::path {
namespace {

// POSIX paths have no verbatim prefix to drop, so the finish step returns the text as given.
std::string unchanged(std::string_view path) { return std::string(path); }

constexpr PathRuleSet windows_rules{
    .is_absolute = is_absolute,
    .normalize = normalize,
    .join = join,
    .basename = basename,
    .dirname = dirname,
    .extname = extname,
    .resolve = resolve,
    .push_path = push_path,
    .append_confined = append_confined,
    .finish = strip_verbatim,
    .sep = "\\",
    .delimiter = ";",
};

constexpr PathRuleSet posix_rules{
    .is_absolute = posix::is_absolute,
    .normalize = posix::normalize,
    .join = posix::join,
    .basename = posix::basename,
    .dirname = posix::dirname,
    .extname = posix::extname,
    .resolve = posix::resolve,
    .push_path = posix::push_path,
    .append_confined = posix::append_confined,
    .finish = unchanged,
    .sep = "/",
    .delimiter = ":",
};

}  // namespace

const PathRuleSet& rules_for(platform::PathRules rules) {
  return rules == platform::PathRules::Posix ? posix_rules : windows_rules;
}

}  // namespace sorvik::services::path
