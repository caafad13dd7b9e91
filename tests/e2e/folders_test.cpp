// The desktop backend's folders come from the XDG user directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

TEST(Folders, HomeExecutableTemporaryAndCurrent) {
  GtkBackend backend;
  EXPECT_EQ(backend.known_folder(KnownFolder::Profile).value_or("?"), g_get_home_dir());
  EXPECT_EQ(backend.known_folder(KnownFolder::LocalAppData).value_or("?"), g_get_user_data_dir());
  EXPECT_EQ(backend.known_folder(KnownFolder::RoamingAppData).value_or("?"), g_get_user_config_dir());
  EXPECT_EQ(backend.temporary_folder().value_or("?"), g_get_tmp_dir());

  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string exe_path(exe);
  EXPECT_EQ(backend.executable_folder().value_or("?"), exe_path.substr(0, exe_path.rfind('/')));

  char cwd[PATH_MAX] = {};
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(backend.current_directory().value_or("?"), cwd);

  // A user directory that is not set up is an error, not an empty path.
  auto music = backend.known_folder(KnownFolder::Music);
  if (!g_get_user_special_dir(G_USER_DIRECTORY_MUSIC)) EXPECT_FALSE(music);
  else EXPECT_EQ(*music, g_get_user_special_dir(G_USER_DIRECTORY_MUSIC));
}

}  // namespace
}  // namespace sorvik::platform::gtk
