#include "sorvik/services/updater/install.hpp"

#include <zip.h>

#include "tests/services/updater_fixture.hpp"

namespace sorvik::services::updater {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// A ZIP archive with the given entries (a name ending in "/" is a folder), written by the archive library.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  testing::TempDir dir;
  auto path = (dir.path / "a.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return testing::read_file(path);
}

TEST(UpdaterInstall, KindByLeadingBytes) {
  const std::pair<std::string, std::optional<InstallerKind>> cases[] = {
      {"PK\x03\x04rest"s, InstallerKind::Zip}, {"PK\x05\x06"s, InstallerKind::Zip},  {"PK\x07\x08"s, InstallerKind::Zip},
      {"PK00PK\x03\x04"s, InstallerKind::Zip}, {"MZ"s, InstallerKind::Nsis},          {"MZ\x90\0any exe"s, InstallerKind::Nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, InstallerKind::Msi},
      {"PK\x03"s, std::nullopt},               {"M"s, std::nullopt},                  {""s, std::nullopt},
      {"\xD0\xCF\x11\xE0"s, std::nullopt},     {"#!/bin/sh"s, std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) {
    auto found = installer_kind(bytes);
    if (kind) EXPECT_EQ(found.value_or(InstallerKind::Zip), *kind) << testing::base64(bytes);
    else EXPECT_EQ(found ? "" : found.error().text(), "invalid updater binary format") << testing::base64(bytes);
  }
}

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
  in.program_args = {"/opt/q/quorvanta", "--flag", "a b", "--x=y z", ""};
  InstallPlan nsis{"/tmp/f", "/tmp/f/Quorvanta-3.2.0-installer.exe", false};
  InstallPlan msi{"/tmp/f", "/tmp/f/Quorvanta-3.2.0-installer.msi", true};

  auto passive = installer_launch(nsis, in, nullptr);
  EXPECT_EQ(passive.program, nsis.installer_path);
  EXPECT_EQ(passive.mode, "passive");
  EXPECT_EQ(passive.parameters, R"(/P /R /UPDATE /ARGS --flag "a b" "--x=y z" "")");
  auto package = installer_launch(msi, in, "C:\\Windows");
  EXPECT_EQ(package.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(package.parameters, R"(/i "/tmp/f/Quorvanta-3.2.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
                                R"(LAUNCHAPPARGS="--flag ""a b"" --x=""y z"" """"")");

  in.program_args = {"/opt/q/quorvanta"};
  in.installer_args = {"/D=x"};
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

  auto exe = prepare_installer("MZ-installer", in);
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_EQ(fs::path(exe->installer_path).filename(), "Quorvanta-3.2.0-installer.exe");
  auto folder = fs::path(exe->temporary_folder).filename().string();
  EXPECT_TRUE(folder.starts_with("Quorvanta-3.2.0-updater-")) << folder;
  EXPECT_EQ(folder.size(), std::string("Quorvanta-3.2.0-updater-").size() + 6);
  EXPECT_EQ(testing::read_file(exe->installer_path), "MZ-installer");

  auto archived = prepare_installer(zip_of({{"readme.txt", "r"}, {"setup.msi", "\xD0\xCF"}}), in);
  ASSERT_TRUE(archived) << archived.error().text();
  EXPECT_TRUE(archived->msi);
  EXPECT_EQ(fs::path(archived->installer_path).filename(), "setup.msi");
  EXPECT_NE(archived->temporary_folder, exe->temporary_folder);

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
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(fs::path(dotted->installer_path).filename(), "setup.exe");
  EXPECT_EQ(testing::read_file(fs::path(dotted->temporary_folder) / "docs" / "readme.txt"), "r");

  // A folder named like an installer is no installer.
  auto folder_named = prepare_installer(zip_of({{"update.exe/", ""}, {"update.exe/inner.txt", "x"}, {"setup.msi", "\xD0\xCF"}}), in);
  ASSERT_TRUE(folder_named) << folder_named.error().text();
  EXPECT_EQ(fs::path(folder_named->installer_path).filename(), "setup.msi");
  EXPECT_TRUE(fs::is_regular_file(folder_named->installer_path));

  auto only_folder = prepare_installer(zip_of({{"update.exe/", ""}}), in);
  ASSERT_FALSE(only_folder);
  EXPECT_EQ(only_folder.error().text(), "binary for the current target not found in the archive");

  auto escape = prepare_installer(zip_of({{"a/./../../escape.exe", "MZ"}}), in);
  ASSERT_FALSE(escape);
  EXPECT_FALSE(fs::exists(root.path / "escape.exe"));
}

}  // namespace
}  // namespace sorvik::services::updater
