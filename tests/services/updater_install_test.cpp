/*
 * Tests for turning downloaded update bytes into a runnable installer: recognising the installer
 * kind from its leading bytes, quoting program arguments for the two installer kinds, building the
 * launch command for each install mode, and preparing files in a fresh temporary folder. Archives
 * are built with libzip by `zip_of`, and every preparing test points `temporary_root` at its own
 * `TempDir`, so leftovers can be checked by listing that folder. The tests also pin down how
 * earlier runs' folders are cleared, how an unlaunched plan is discarded, and that any failure, a
 * full disk included, leaves the root as it was. The disk-full test runs in a forked child over a
 * small tmpfs so that the real disk is never filled.
 */
#include "sorvik/services/updater/install.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/services/updater_fixture.hpp"

namespace sorvik::services::updater {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// A ZIP archive with the given entries (a name ending in "/" is a folder), written by the archive library.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written to its own temporary folder and read back as bytes, so the folder can
  // go when this function returns.
  testing::TempDir dir;
  auto path = (dir.path / "a.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    // libzip adds a folder entry with `zip_dir_add`; file entries need a source over the data
    // buffer instead.
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The buffer is read only at `zip_close`, which happens while `entries` is still alive.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return testing::read_file(path);
}

// The cases set how long each prefix must be: two bytes are enough for `MZ`, while a three-byte
// `PK\x03` and the first half of the eight-byte MSI header are both refused.
TEST(UpdaterInstall, KindByLeadingBytes) {
  const std::pair<std::string, std::optional<InstallerKind>> cases[] = {
      {"PK\x03\x04rest"s, InstallerKind::Zip}, {"PK\x05\x06"s, InstallerKind::Zip},  {"PK\x07\x08"s, InstallerKind::Zip},
      {"PK00PK\x03\x04"s, InstallerKind::Zip}, {"MZ"s, InstallerKind::Nsis},          {"MZ\x90\0any exe"s, InstallerKind::Nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, InstallerKind::Msi},
      {"PK\x03"s, std::nullopt},               {"M"s, std::nullopt},                  {""s, std::nullopt},
      {"\xD0\xCF\x11\xE0"s, std::nullopt},     {"#!/bin/sh"s, std::nullopt},
  };
  // A failure is printed as base64, since most cases hold bytes that a terminal cannot show.
  for (const auto& [bytes, kind] : cases) {
    auto found = installer_kind(bytes);
    // When a kind is found where none is expected, the empty string is compared with the error
    // text, so that case fails.
    if (kind) EXPECT_EQ(found.value_or(InstallerKind::Zip), *kind) << testing::base64(bytes);
    else EXPECT_EQ(found ? "" : found.error().text(), "invalid updater binary format") << testing::base64(bytes);
  }
}

// In the NSIS form, only arguments with a space, an empty argument, or one beginning with `/` are
// quoted, and backslashes right before a quote or the closing quote are doubled. In the MSI form,
// quotes are doubled, and an argument of the form `--x=y z` has only its value quoted.
TEST(UpdaterInstall, ArgumentEscaping) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // argument, NSIS form, MSI form
      {"--flag", "--flag", "--flag"},
      {"a b", R"("a b")", R"(""a b"")"},
      {"--x=y z", R"("--x=y z")", R"(--x=""y z"")"},
      {"", R"("")", R"("""")"},
      {"/minimized", R"("/minimized")", "/minimized"},
      {R"(C:\dir a\)", R"("C:\dir a\\")", R"(""C:\dir a\"")"},
      {R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
      {R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
  };
  for (const auto& [argument, nsis, msi] : cases) {
    EXPECT_EQ(escape_nsis_argument(argument), nsis) << argument;
    EXPECT_EQ(escape_msi_argument(argument), msi) << argument;
  }
}

TEST(UpdaterInstall, LaunchForEachKindAndMode) {
  InstallInputs in;
  // The first program argument is the program itself and never shows up in the parameters; the
  // rest are escaped one by one.
  in.program_args = {"/opt/q/quorvanta", "--flag", "a b", "--x=y z", ""};
  InstallPlan nsis{"/tmp/f", "/tmp/f/Quorvanta-3.2.0-installer.exe", false};
  InstallPlan msi{"/tmp/f", "/tmp/f/Quorvanta-3.2.0-installer.msi", true};

  // The default mode is passive. For NSIS it gives `/P /R /UPDATE /ARGS` followed by the escaped
  // program arguments.
  auto passive = installer_launch(nsis, in, nullptr);
  EXPECT_EQ(passive.program, nsis.installer_path);
  EXPECT_EQ(passive.mode, "passive");
  EXPECT_EQ(passive.parameters, R"(/P /R /UPDATE /ARGS --flag "a b" "--x=y z" "")");
  // With a Windows folder given, `msiexec.exe` is looked for under its System32; with `nullptr`,
  // only the bare name is used (see the check further down).
  auto package = installer_launch(msi, in, "C:\\Windows");
  EXPECT_EQ(package.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(package.parameters, R"(/i "/tmp/f/Quorvanta-3.2.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
                                R"(LAUNCHAPPARGS="--flag ""a b"" --x=""y z"" """"")");

  // With no program arguments left, `LAUNCHAPPARGS` is empty, and the installer's own arguments
  // follow `/promptrestart` in the MSI form.
  in.program_args = {"/opt/q/quorvanta"};
  in.installer_args = {"/D=x"};
  // Quiet gives `/S /R` for NSIS and `/quiet` for MSI; BasicUi drops `/P` and `/R` for NSIS and
  // gives `/qb+` for MSI.
  for (auto [mode, nsis_text, msi_text] : {
           std::tuple{config::InstallMode::Quiet, "/S /R /UPDATE /ARGS /D=x", "/quiet"},
           std::tuple{config::InstallMode::BasicUi, "/UPDATE /ARGS /D=x", "/qb+"},
       }) {
    in.mode = mode;
    EXPECT_EQ(installer_launch(nsis, in, nullptr).parameters, nsis_text);
    EXPECT_EQ(installer_launch(msi, in, nullptr).parameters,
              std::string(R"(/i "/tmp/f/Quorvanta-3.2.0-installer.msi" )") + msi_text +
                  R"( /promptrestart /D=x AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    EXPECT_EQ(installer_launch(msi, in, nullptr).program, "msiexec.exe");
  }
}

TEST(UpdaterInstall, PreparesFilesInAFreshFolder) {
  testing::TempDir root;
  InstallInputs in;
  in.app_name = "Quorvanta";
  in.version = "3.2.0";
  in.temporary_root = root.path.string();

  // Bytes that are not an archive are written as they are, under the name
  // `<app>-<version>-installer.exe`.
  auto exe = prepare_installer("MZ-installer", in);
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_EQ(fs::path(exe->installer_path).filename(), "Quorvanta-3.2.0-installer.exe");
  auto folder = fs::path(exe->temporary_folder).filename().string();
  EXPECT_TRUE(folder.starts_with("Quorvanta-3.2.0-updater-")) << folder;
  // The folder name is the prefix plus six characters, the same length as the `XXXXXX` that
  // `mkdtemp` fills in.
  EXPECT_EQ(folder.size(), std::string("Quorvanta-3.2.0-updater-").size() + 6);
  EXPECT_EQ(testing::read_file(exe->installer_path), "MZ-installer");

  // In an archive, the entry whose extension matches a known kind becomes the installer;
  // `readme.txt` is unpacked but not chosen.
  auto archived = prepare_installer(zip_of({{"readme.txt", "r"}, {"setup.msi", "\xD0\xCF"}}), in);
  ASSERT_TRUE(archived) << archived.error().text();
  EXPECT_TRUE(archived->msi);
  EXPECT_EQ(fs::path(archived->installer_path).filename(), "setup.msi");
  // Each prepare makes a new folder, so two plans never share one.
  EXPECT_NE(archived->temporary_folder, exe->temporary_folder);

  // `setup.EXE` is not found, so the extension match is case-sensitive. Libzip's own failure is
  // reported after the `invalid Zip archive: ` prefix.
  const std::pair<std::string, std::string> failures[] = {
      {zip_of({{"setup.EXE", "MZ"}}), "binary for the current target not found in the archive"},
      {zip_of({{"../escape.exe", "MZ"}}), "invalid Zip archive: the entry `../escape.exe` would be written outside its folder"},
      {"PK\x03\x04 not really an archive"s, "invalid Zip archive: "},
      {"ELF"s, "invalid updater binary format"},
  };
  for (const auto& [bytes, text] : failures) {
    auto result = prepare_installer(bytes, in);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().text().starts_with(text)) << result.error().text();
  }
  // Refusing `../escape.exe` must happen before anything is written, not just be reported
  // afterwards.
  EXPECT_FALSE(fs::exists(root.path / "escape.exe"));
}

TEST(UpdaterInstall, OnlyRegularFilesOfAnArchiveAreInstallers) {
  testing::TempDir root;
  InstallInputs in;
  in.app_name = "Quorvanta";
  in.version = "3.2.0";
  in.temporary_root = root.path.string();

  // "./" and doubled separators name the same place inside the folder.
  auto dotted = prepare_installer(zip_of({{"./setup.exe", "MZ"}, {"docs//./readme.txt", "r"}}), in);
  // Entry names are normalised before they are joined to the folder, so `docs//./readme.txt` ends
  // up at `docs/readme.txt`.
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(fs::path(dotted->installer_path).filename(), "setup.exe");
  EXPECT_EQ(testing::read_file(fs::path(dotted->temporary_folder) / "docs" / "readme.txt"), "r");

  // A folder named like an installer is no installer.
  auto folder_named = prepare_installer(zip_of({{"update.exe/", ""}, {"update.exe/inner.txt", "x"}, {"setup.msi", "\xD0\xCF"}}), in);
  ASSERT_TRUE(folder_named) << folder_named.error().text();
  EXPECT_EQ(fs::path(folder_named->installer_path).filename(), "setup.msi");
  // Only a regular file can be the installer, so a folder whose name ends in `.exe` is skipped and
  // the MSI entry is taken.
  EXPECT_TRUE(fs::is_regular_file(folder_named->installer_path));

  auto only_folder = prepare_installer(zip_of({{"update.exe/", ""}}), in);
  ASSERT_FALSE(only_folder);
  EXPECT_EQ(only_folder.error().text(), "binary for the current target not found in the archive");

  // The path `a/./../../escape.exe` normalises to `../escape.exe`, which leaves the folder, so it
  // is refused even though it starts inside it.
  auto escape = prepare_installer(zip_of({{"a/./../../escape.exe", "MZ"}}), in);
  ASSERT_FALSE(escape);
  EXPECT_FALSE(fs::exists(root.path / "escape.exe"));
}


// What a folder holds, names only, in order.
std::vector<std::string> listing(const fs::path& folder) {
  // The `directory_iterator` order is unspecified, so the names are sorted before they are
  // compared.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(UpdaterInstall, FoldersEarlierRunsLeftAreRemovedFirst) {
  testing::TempDir root;
  testing::TempDir elsewhere;
  InstallInputs in;
  in.app_name = "Quorvanta";
  in.version = "3.2.0";
  in.temporary_root = root.path.string();
  // An earlier run's folders, of this version and another, with what they held.
  for (const char* name : {"Quorvanta-3.1.0-updater-a1B2c3", "Quorvanta-3.2.0-updater-zzzzzz"}) {
    fs::create_directories(root.path / name / "inner");
    testing::write_file(root.path / name / "Quorvanta-installer.exe", "MZ old");
  }
  // Not the client's: another program's, a near miss, a file, and a link to a folder elsewhere.
  fs::create_directory(root.path / "Other-3.1.0-updater-a1B2c3");
  fs::create_directory(root.path / "Quorvanta-3.1.0-updater-a1B2");
  fs::create_directory(root.path / "Quorvanta-notes");
  // A plain file and a four-character suffix do not match; only folders with a six-character
  // suffix are taken as leftovers.
  testing::write_file(root.path / "Quorvanta-3.1.0-updater-file00", "a file");
  testing::write_file(elsewhere.path / "keep.txt", "kept");
  // The link is kept, and so is what it points at, so cleanup neither follows nor removes
  // symlinks.
  fs::create_directory_symlink(elsewhere.path, root.path / "Quorvanta-3.0.0-updater-link00");

  auto plan = prepare_installer("MZ-installer", in);
  ASSERT_TRUE(plan) << plan.error().text();
  const std::string made = fs::path(plan->temporary_folder).filename().string();
  std::vector<std::string> expected = {"Other-3.1.0-updater-a1B2c3", "Quorvanta-3.0.0-updater-link00",
                                       "Quorvanta-3.1.0-updater-a1B2", "Quorvanta-3.1.0-updater-file00",
                                       "Quorvanta-notes", made};
  std::ranges::sort(expected);
  EXPECT_EQ(listing(root.path), expected);
  EXPECT_EQ(testing::read_file(elsewhere.path / "keep.txt"), "kept");

  // This run's own folder is no leftover to a second install of the same run.
  auto second = prepare_installer("MZ-installer", in);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(fs::exists(plan->installer_path));
  // A plan that is never launched goes with its folder.
  discard_installer(*second);
  EXPECT_FALSE(fs::exists(second->temporary_folder));
  EXPECT_TRUE(fs::exists(plan->installer_path));
}

TEST(UpdaterInstall, FailedWritesLeaveNothingBehind) {
  testing::TempDir root;
  InstallInputs in;
  in.app_name = "Quorvanta";
  in.version = "3.2.0";
  in.temporary_root = root.path.string();
  // Archives that fail part-way, after some entries were written.
  const std::pair<std::string, std::string> failures[] = {
      {zip_of({{"readme.txt", "r"}, {"../escape.exe", "MZ"}}), "invalid Zip archive: the entry `../escape.exe`"},
      {zip_of({{"docs/readme.txt", "r"}, {"setup.EXE", "MZ"}}), "binary for the current target not found in the archive"},
  };
  // Even after some entries have been written, a failure removes the fresh folder, so the root is
  // left empty.
  for (const auto& [bytes, text] : failures) {
    auto result = prepare_installer(bytes, in);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().text().starts_with(text)) << result.error().text();
    EXPECT_TRUE(fs::is_empty(root.path)) << text;
  }
}

// Runs `body` in a child with a private mount namespace and a tmpfs of
// `size` over `folder`: "" when it passed, the reason when it failed, or
// "skip: <why>" when this machine cannot make one.
std::string in_small_tmpfs(const fs::path& folder, const char* size, const std::function<std::string()>& body) {
  // The child reports through a pipe because its gtest failures and output never reach the
  // parent's results.
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  pid_t child = ::fork();
  // The child ends with `_exit`, so it never returns into the test runner or runs the parent's
  // exit handlers.
  if (child == 0) {
    ::close(report[0]);
    std::string outcome;
    // Making all mounts private before mounting keeps the tmpfs out of the parent's mount
    // namespace; without that, the mount could propagate back.
    if (::unshare(CLONE_NEWNS) != 0) outcome = std::string("skip: no private mount namespace: ") + std::strerror(errno);
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      outcome = std::string("skip: mounts cannot be made private: ") + std::strerror(errno);
    else if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      outcome = std::string("skip: no tmpfs can be mounted: ") + std::strerror(errno);
    else
      outcome = body();
    (void)!::write(report[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // The parent closes its write end first; otherwise `read` would never see end-of-file once the
  // child exits.
  std::string outcome;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or a signal in the child counts as a failure, not as an empty (passing) outcome.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end normally";
  return outcome;
}

TEST(UpdaterInstall, ADiskFullWhileWritingLeavesNothingBehind) {
  testing::TempDir root;
  // 400 << 10 is 409,600 bytes, plus two for `MZ`: 409,602 bytes, more than the 262,144 that a
  // 256k tmpfs holds.
  const std::string big = "MZ" + std::string(400 << 10, 'x');
  const std::pair<std::string, const char*> cases[] = {
      {big, "an installer"},
      // An archive small enough for the disk that unpacks to more than it holds.
      {zip_of({{"readme.txt", "r"}, {"setup.exe", big}}), "an archive"},
  };
  const std::string outcome = in_small_tmpfs(root.path, "256k", [&]() -> std::string {
    InstallInputs in;
    in.app_name = "Quorvanta";
    in.version = "3.2.0";
    in.temporary_root = root.path.string();
    for (const auto& [bytes, what] : cases) {
      auto result = prepare_installer(bytes, in);
      if (result) return std::string(what) + " was written to a full disk";
      // Only the platform's ENOSPC text counts; any other error means the write failed for some
      // other reason.
      if (result.error().text().find("No space left on device") == std::string::npos)
        return std::string(what) + ": " + result.error().text();
      if (!fs::is_empty(root.path)) return std::string(what) + " left something behind";
    }
    // Once there is room again, the same root takes an installer.
    auto fits = prepare_installer("MZ-small", in);
    if (!fits) return "a small installer failed: " + fits.error().text();
    return "";
  });
  // `substr(6)` drops the six-character `skip: ` prefix.
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "");
  EXPECT_TRUE(fs::is_empty(root.path)) << "the tmpfs went with the child";
}

}  // namespace
}  // namespace sorvik::services::updater
