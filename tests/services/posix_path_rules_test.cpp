// POSIX path rules as the path commands apply them on Linux, and the choice of
// rules that the platform states.
#include "sorvik/services/path/posix_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sorvik/services/path/path.hpp"
#include "sorvik/services/path/path_rules.hpp"
#include "tests/support/sim_app.hpp"

namespace sorvik::services::path::posix {
namespace {

// Turns a result into a single string: the value, or "!" followed by the error text, so successes
// and failures fit in one table column.
std::string shown(const Result<std::string>& result) { return result ? *result : "!" + result.error().text(); }

TEST(PosixPathRules, NamesAndParents) {
  // An expected text that starts with "!" is an error. In this table only the last dot starts an
  // extension ("name.tar.gz" gives "gz"), and a leading dot does not start one (".profile" has
  // none). A trailing separator or "." is passed over before the name is taken ("a/b/" gives "b",
  // "a/." gives "a"). A final ".." leaves no basename, but its dirname is still "a".
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      // path, basename, dirname, extname
      {"/home/u/a.txt", "a.txt", "/home/u", "txt"},
      {"a/b/", "b", "a", "!path does not have an extension"},
      {"a//b", "b", "a", "!path does not have an extension"},
      {"/a", "a", "/", "!path does not have an extension"},
      {"name.tar.gz", "name.tar.gz", "", "gz"},
      {"./a", "a", ".", "!path does not have an extension"},
      {"a/.", "a", "", "!path does not have an extension"},
      {"/home/.profile", ".profile", "/home", "!path does not have an extension"},
      {"a\\b.c", "a\\b.c", "", "c"},  // a backslash is part of a name
      {"/", "!path does not have a basename", "!path does not have a parent", "!path does not have an extension"},
      {"", "!path does not have a basename", "!path does not have a parent", "!path does not have an extension"},
      {"a/..", "!path does not have a basename", "a", "!path does not have an extension"},
  };
  for (const auto& [path, base, dir, ext] : cases) {
    EXPECT_EQ(shown(basename(path, std::nullopt)), base) << path;
    EXPECT_EQ(shown(dirname(path)), dir) << path;
    EXPECT_EQ(shown(extname(path)), ext) << path;
  }
  // The suffix comes off only when the name ends with it. When it is the whole name, as on the
  // last line, an empty name is left rather than an error.
  EXPECT_EQ(shown(basename("/x/b.txt", ".txt")), "b");
  EXPECT_EQ(shown(basename("/x/b.txt", ".md")), "b.txt");
  EXPECT_EQ(shown(basename("b.txt", "b.txt")), "");
}

TEST(PosixPathRules, NormalizeJoinResolve) {
  // In this table "." segments go away and ".." removes the segment before it, and repeated
  // slashes become one. ".." above the root stays at "/". An empty path normalizes to ".", and a
  // trailing slash survives ("a/./b/../c/" gives "a/c/").
  const std::pair<const char*, const char*> normalized[] = {
      {"/home/u/./a/../b", "/home/u/b"}, {"a/./b/../c/", "a/c/"}, {".", "."},     {"..", ".."},
      {"a/..", "."},                     {"/..", "/"},            {"//a//b", "/a/b"}, {"", "."},
      {"../a", "a"},                     {"/", "/"},
  };
  for (const auto& [path, expected] : normalized) EXPECT_EQ(normalize(path), expected) << path;

  // In this table empty parts are skipped, and no parts or only empty parts give ".". The joined
  // text is then normalized, so "/x" and "../y" give "/y". A part that starts with "/" does not
  // restart the path: "a/" and "/b" give "a/b".
  const std::pair<std::vector<std::string>, const char*> joined[] = {
      {{"a", "b"}, "a/b"},       {{}, "."},          {{"a", "", "b"}, "a/b"},
      {{"/x", "../y"}, "/y"},     {{"a/", "/b"}, "a/b"}, {{"", ""}, "."},
  };
  for (const auto& [parts, expected] : joined) EXPECT_EQ(join(parts), expected) << expected;

  // The parts are applied to "/home/u" from left to right: "a" gives "/home/u/a", "../b" climbs
  // back to "/home/u/b", and "./c" adds "c".
  const std::vector<std::string> relative = {"a", "../b", "./c"};
  EXPECT_EQ(shown(resolve("/home/u", relative)), "/home/u/b/c");
  // An absolute part throws away everything before it, the base included, so only "/etc" and
  // "hosts" count.
  const std::vector<std::string> absolute = {"x", "/etc", "hosts"};
  EXPECT_EQ(shown(resolve("/home/u", absolute)), "/etc/hosts");

  EXPECT_TRUE(is_absolute("/home/u"));
  EXPECT_FALSE(is_absolute("home/u"));
  // A drive-letter path is only a name under these rules.
  EXPECT_FALSE(is_absolute(R"(C:\x)"));
  // push_path replaces the base with an absolute path and appends a relative one to it.
  EXPECT_EQ(push_path("/base", "/abs"), "/abs");
  EXPECT_EQ(push_path("/base", "rel/x"), "/base/rel/x");
  // Nothing can leave the base. The leading root becomes a "_root_" segment, each ".." becomes
  // "_up_" and "." is dropped: "/etc/../x/./y" gives "/opt/app/_root_/etc/_up_/x/y".
  EXPECT_EQ(append_confined("/opt/app", "/etc/../x/./y"), "/opt/app/_root_/etc/_up_/x/y");
}

TEST(PosixPathRules, FoldersFollowThePlatformsRules) {
  // A stub that gives the same data folder for every known folder, so the results below depend
  // only on how resolve_directory uses it.
  struct Folders final : platform::KnownFolders {
    Result<std::string> known_folder(platform::KnownFolder) override { return std::string("/home/u/.local/share"); }
    Result<std::string> executable_folder() override { return std::string("/opt/app"); }
  } folders;
  // With no path given, the identifier and a "logs" segment are appended to the data folder.
  EXPECT_EQ(shown(resolve_directory(folders, "example.quorvanta", 17, std::nullopt, platform::PathRules::Posix)),
            "/home/u/.local/share/example.quorvanta/logs");
  EXPECT_EQ(shown(resolve_directory(folders, "id", 7, std::string("report.pdf"), platform::PathRules::Posix)),
            "/home/u/.local/share/report.pdf");
  // A relative path that climbs is confined under the executable folder, with ".." turned into
  // "_up_", and not under the data folder.
  EXPECT_EQ(shown(resolve_directory(folders, "id", 11, std::string("../x"), platform::PathRules::Posix)),
            "/opt/app/_up_/x");
  // rules_for gives the separator and list delimiter of each rule set.
  EXPECT_EQ(rules_for(platform::PathRules::Posix).sep, "/");
  EXPECT_EQ(rules_for(platform::PathRules::Windows).delimiter, ";");
}

// The simulated desktop is a Windows one: its pages get Windows separators.
TEST(PosixPathRules, SimulatedPagesGetWindowsSeparators) {
  testing::SimApp t;
  auto main = t.sim.window("main");
  ASSERT_TRUE(main);
  bool found = false;
  // Searches every document-start script for the frozen path object that carries a backslash
  // separator and ";" as delimiter. Once found is true it stays true.
  for (const auto& script : main->document_start_scripts)
    found = found || script.find(R"(plugins, 'path', { value: Object.freeze({"sep":"\\","delimiter":";"}))") !=
                         std::string::npos;
  EXPECT_TRUE(found);
  // A page's join call uses the same Windows rules and gives a single backslash between the parts.
  EXPECT_EQ(t.call("main", "plugin:path|join", R"({"paths": ["a", "b"]})"), testing::ok("a\\b"));
}

}  // namespace
}  // namespace sorvik::services::path::posix
