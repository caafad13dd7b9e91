// Links and programs asked of the e2e backend reach the desktop as the GTK
// backend asks it: a handler of our own, the user's default for https links,
// and a program started by path record what they were given.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_backend.hpp"

namespace sorvik::e2e {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Links, TheDefaultHandlerAndAProgramAreStartedByTheDesktop) {
  gchar* made = g_dir_make_tmp("sorvik-links-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string home = made;
  g_free(made);
  const std::string opened = home + "/opened";
  const std::string recorder = home + "/record";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((home + "/data/applications").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((home + "/config").c_str(), 0700), 0);
  std::ofstream(home + "/data/applications/sorvik-link-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\nExec=" << recorder
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(home + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=sorvik-link-recorder.desktop\n";
  // Before GLib first reads them: the user's folders are the test's.
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  TestBackend backend;
  auto link = backend.open_with_default_handler("https://app.quorvanta.example/tasks?id=7");
  EXPECT_TRUE(link) << link.error().text();
  ASSERT_TRUE(wait_for([&] { return read_file(opened).find('\n') != std::string::npos; }, 20));
  auto program = backend.open_with_program(recorder, "mailto:someone@quorvanta.example");
  EXPECT_TRUE(program) << program.error().text();
  EXPECT_TRUE(wait_for([&] { return read_file(opened).size() > read_file(opened).find('\n') + 1; }, 20));
  EXPECT_EQ(read_file(opened), "https://app.quorvanta.example/tasks?id=7\nmailto:someone@quorvanta.example\n");

  auto unknown = backend.open_with_program("sorvik-no-such-program", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "program `sorvik-no-such-program` not found");

  for (const char* file : {"/opened", "/record", "/data/applications/sorvik-link-recorder.desktop",
                           "/config/mimeapps.list"})
    g_remove((home + file).c_str());
  for (const char* dir : {"/data/applications", "/data", "/config", ""}) g_rmdir((home + dir).c_str());
}

}  // namespace
}  // namespace sorvik::e2e
