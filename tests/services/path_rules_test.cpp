// Windows path rules as the path commands apply them, on any host.
#include "sorvik/services/path/windows_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sorvik/platform/sim/sim_folders.hpp"
#include "sorvik/services/path/path.hpp"

namespace sorvik::services::path {
namespace {

// "!" before a text: the command fails with that text.
std::string shown(const Result<std::string>& result) { return result ? *result : "!" + result.error().text(); }

// Each case gives a path, an optional suffix to strip and the expected result. A suffix equal to
// the whole name leaves "". Trailing separators and "." are skipped. Roots, a bare drive, a share
// root and a final ".." have no basename, while the drive-relative "C:x" gives "x".
TEST(PathRules, Basename) {
  const std::tuple<const char*, std::optional<const char*>, const char*> cases[] = {
      {R"(D:\a\b.txt)", ".txt", "b"},
      {R"(D:\a\b.txt)", ".md", "b.txt"},
      {R"(D:\a\b.txt)", std::nullopt, "b.txt"},
      {"b.txt", "b.txt", ""},
      {"a/b/", std::nullopt, "b"},
      {R"(a\b\.)", std::nullopt, "b"},
      {R"(\\server\share\x.log)", std::nullopt, "x.log"},
      {R"(\\?\C:\x\y)", std::nullopt, "y"},
      {R"(D:\)", std::nullopt, "!path does not have a basename"},
      {"", std::nullopt, "!path does not have a basename"},
      {R"(a\..)", std::nullopt, "!path does not have a basename"},
      {R"(\\server\share)", std::nullopt, "!path does not have a basename"},
      {"C:", std::nullopt, "!path does not have a basename"},
      {"C:x", std::nullopt, "x"},
  };
  for (const auto& [path, ext, expected] : cases) {
    // Turns the optional C string into the optional string_view that basename takes.
    auto e = ext ? std::optional<std::string_view>(*ext) : std::nullopt;
    EXPECT_EQ(shown(basename(path, e)), expected) << path;
  }
}

// Repeated separators collapse, and a parent that is a root keeps its trailing backslash. The
// verbatim prefix is dropped unless a component is a device name. A single relative name has the
// empty parent "", not an error.
TEST(PathRules, Dirname) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(D:\a\b)", R"(D:\a)"},
      {"name", ""},
      {R"(D:\a)", R"(D:\)"},
      {R"(a/b//c)", "a/b"},
      {R"(a\b\)", "a"},
      {"C:x", "C:"},
      {R"(\\server\share\a)", R"(\\server\share\)"},
      {R"(\\?\C:\a\b)", R"(C:\a)"},
      {R"(\\?\C:\a\NUL\b)", R"(\\?\C:\a\NUL)"},  // a device name: the prefix must stay
      {R"(\\?\UNC\server\share\a\b)", R"(\\?\UNC\server\share\a)"},
      {"", "!path does not have a parent"},
      {R"(D:\)", "!path does not have a parent"},
      {R"(\)", "!path does not have a parent"},
      {R"(\\server\share)", "!path does not have a parent"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(shown(dirname(path)), expected) << path;
}

// The result is the text after the last dot of the final component, without the dot. "name." gives
// "", while a lone leading dot or a final ".." means there is no extension at all.
TEST(PathRules, Extname) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "gz"},
      {R"(C:\x\photo.JPG)", "JPG"},
      {"name.", ""},
      {"..x", "x"},
      {".profile", "!path does not have an extension"},
      {"plain", "!path does not have an extension"},
      {R"(a.b\..)", "!path does not have an extension"},
      {"", "!path does not have an extension"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(shown(extname(path)), expected) << path;
}

// Only a drive followed by a separator, a full server and share, or a "\\?\" or "\\.\" prefix
// counts as absolute. A rooted "\x" without a drive, a drive-relative "C:x" and a bare "\\server"
// are relative.
TEST(PathRules, IsAbsolute) {
  const std::pair<const char*, bool> cases[] = {
      {R"(D:\x)", true},         {"D:/x", true},         {R"(\x)", false},           {"x", false},
      {"C:x", false},            {"C:", false},          {R"(\\server\share)", true}, {R"(\\server\share\x)", true},
      {R"(\\?\C:\x)", true},     {R"(\\?\UNC\s\x)", true}, {R"(\\?\pipe)", true},     {R"(\\.\COM1)", true},
      {R"(\\server)", false},    {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_absolute(path), expected) << path;
}

// Join uses backslashes, applies "..", and returns "." when nothing is left or no parts are given.
// A bare "C:" gains a root before the next part, and a verbatim prefix is dropped.
TEST(PathRules, Join) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a", "b"}, R"(a\b)"},
      {{}, "."},
      {{"a/", "b\\", "c"}, R"(a\b\c)"},
      {{"a", "..", ".."}, "."},
      {{R"(C:\x)", "..", "y"}, R"(C:\y)"},
      {{"", "a"}, "a"},  // an empty part adds nothing, and no root
      {{"C:", "x"}, R"(C:\x)"},
      {{R"(\\?\C:\x)", "y"}, R"(C:\x\y)"},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(join(parts), expected) << ::testing::PrintToString(parts);
}

TEST(PathRules, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\.\b\..\c\)", R"(a\c\)"},
      {".", "."},
      {"..", ".."},
      {R"(a/./b/../c)", R"(a\c)"},
      {R"(..\..\a)", "a"},
      {R"(C:\a\..\..\b)", R"(C:\b)"},
      {"C:x", "C:x"},  // relative on drive C: stays relative
      {R"(C:x\..\)", R"(C:.\)"},
      {R"(a\..)", "."},
      {R"(a\..\)", R"(.\)"},  // never the root "\"
      {"", "."},
      {R"(C:\)", R"(C:\)"},
      {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {R"(\\server\share)", R"(\\server\share\)"},
      {R"(\\?\C:\a\.\b)", R"(C:\a\b)"},
      {R"(\\?\C:\a\con.txt)", R"(\\?\C:\a\con.txt)"},
      {R"(\\?\C:\a\LPT9)", R"(\\?\C:\a\LPT9)"},
      {R"(\\?\C:\a\b.)", R"(\\?\C:\a\b.)"},
      {R"(\\?\C:\a/b)", R"(\\?\C:\a/b)"},  // "/" is a character there, not a separator
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\.\COM1\x)", R"(\\.\COM1\x)"},
      // A relative name never becomes a path on a drive.
      {R"(.\C:x)", R"(.\C:x)"},
      {R"(..\C:.\a)", R"(.\C:.\a)"},
      {R"(a\..\C:\b)", R"(.\C:\b)"},
  };
  // Each case is also normalized a second time, which must give the same result as the first pass.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(normalize(path), expected) << path;
    EXPECT_EQ(normalize(normalize(path)), normalize(path)) << path;
  }
  // The same rule applies through join: after "..", the component "C:x" is kept relative with a
  // ".\" prefix.
  EXPECT_EQ(join(std::vector<std::string>{"..", "C:x"}), R"(.\C:x)");
}

// C:\Users\sim serves as the current directory. A rooted "\top" takes that directory's drive, and
// ".." stops at the root instead of going above it.
TEST(PathRules, Resolve) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, R"(C:\Users\sim)"},
      {{"a", "b"}, R"(C:\Users\sim\a\b)"},
      {{"..", "x", ".", "y"}, R"(C:\Users\x\y)"},
      {{R"(D:\data)", "z"}, R"(D:\data\z)"},
      {{R"(\top)"}, R"(C:\top)"},
      {{"..", "..", "..", ".."}, R"(C:\)"},
      {{R"(\\server\share)", "f"}, R"(\\server\share\f)"},
  };
  for (const auto& [parts, expected] : cases)
    EXPECT_EQ(shown(resolve(R"(C:\Users\sim)", parts)), expected) << ::testing::PrintToString(parts);
}

// The directory number selects a folder. 13 to 17 append the identifier, 17 adds "logs" after it,
// and 19, 20 and 22 are unknown.
TEST(PathRules, ResolveDirectoryNumbers) {
  platform::sim::SimFolders fake;
  // Fake folders, each named after itself, so a wrong mapping shows.
  for (auto& [folder, path] : fake.known) path = R"(X:\known)" + std::to_string(static_cast<int>(folder));
  fake.executable = R"(X:\exe)";
  fake.temporary = R"(X:\tmp)";
  // Adapts the fake's maps and fields to the KnownFolders interface that resolve_directory calls.
  struct Folders final : platform::KnownFolders {
    platform::sim::SimFolders& f;
    explicit Folders(platform::sim::SimFolders& folders) : f(folders) {}
    Result<std::string> known_folder(platform::KnownFolder k) override { return f.known.at(k); }
    Result<std::string> executable_folder() override { return *f.executable; }
    Result<std::string> temporary_folder() override { return *f.temporary; }
  } folders(fake);
  using K = platform::KnownFolder;
  auto known = [&](K k) { return fake.known.at(k); };
  const std::string id = "example.quorvanta";
  const std::pair<int, std::string> cases[] = {
      {1, known(K::Music)},
      {2, known(K::LocalAppData)},
      {3, known(K::RoamingAppData)},
      {4, known(K::RoamingAppData)},
      {5, known(K::LocalAppData)},
      {6, known(K::Documents)},
      {7, known(K::Downloads)},
      {8, known(K::Pictures)},
      {9, known(K::Public)},
      {10, known(K::Videos)},
      {11, R"(X:\exe)"},
      {12, R"(X:\tmp)"},
      {13, known(K::RoamingAppData) + "\\" + id},
      {14, known(K::RoamingAppData) + "\\" + id},
      {15, known(K::LocalAppData) + "\\" + id},
      {16, known(K::LocalAppData) + "\\" + id},
      {17, known(K::LocalAppData) + "\\" + id + "\\logs"},
      {18, known(K::Desktop)},
      {19, "!unknown path"},
      {20, "!unknown path"},
      {21, known(K::Profile)},
      {22, "!unknown path"},
      {23, known(K::Templates)},
  };
  for (const auto& [number, expected] : cases)
    EXPECT_EQ(shown(resolve_directory(folders, id, static_cast<std::uint16_t>(number), std::nullopt)), expected)
        << number;

  // A path is appended whole, and an absolute one replaces the folder.
  EXPECT_EQ(shown(resolve_directory(folders, id, 6, "notes\\a.txt")), known(K::Documents) + "\\notes\\a.txt");
  EXPECT_EQ(shown(resolve_directory(folders, id, 6, R"(D:\elsewhere)")), R"(D:\elsewhere)");
  // A verbatim absolute path also replaces the folder, and it loses its prefix on the way.
  EXPECT_EQ(shown(resolve_directory(folders, id, 6, R"(\\?\D:\x)")), R"(D:\x)");
}

// "." is dropped, ".." becomes _up_, a root becomes _root_ and a drive-relative drive is dropped,
// so every result below stays under X:\exe.
TEST(PathRules, ExecutableFolderKeepsEveryPathInside) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(assets\logo.png)", R"(X:\exe\assets\logo.png)"},
      {R"(..\..\secret)", R"(X:\exe\_up_\_up_\secret)"},
      {R"(C:\Windows\win.ini)", R"(X:\exe\_root_\Windows\win.ini)"},
      {R"(C:rel)", R"(X:\exe\rel)"},
      {R"(.\a\.\b)", R"(X:\exe\a\b)"},
      {R"(\\server\share\f)", R"(X:\exe\_root_\f)"},
      // After a verbatim prefix "/" is no separator, but it is one once the prefix is gone.
      {R"(\\?\a\../../x)", R"(X:\exe\_root_\_up_\_up_\x)"},
      {R"(\\?\C:\a/./b\..)", R"(X:\exe\_root_\a\b\_up_)"},
      {R"(\\?\UNC\server\share\..\/..)", R"(X:\exe\_root_\_up_\_up_)"},
  };
  // Only executable_folder is overridden, and number 11 is the only one used.
  struct Folders final : platform::KnownFolders {
    Result<std::string> executable_folder() override { return std::string(R"(X:\exe)"); }
  } folders;
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(shown(resolve_directory(folders, "id", 11, path)), expected) << path;
}

TEST(PathRules, FolderLookupFailureIsUnknownPath) {
  platform::KnownFolders none;  // every lookup fails
  // A failed lookup becomes "unknown path" whatever the number, and even when a relative path is
  // given.
  for (std::uint16_t number : {1, 11, 12, 13, 17}) EXPECT_EQ(shown(resolve_directory(none, "id", number, "x")), "!unknown path");
}

}  // namespace
}  // namespace sorvik::services::path
