// The packer as the build runs it: a real process over real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/assets/tables.hpp"

namespace {

namespace fs = std::filesystem;

// Outcome of one packer run: status is the process exit code, or -1 when the process did not exit
// normally, and output is everything the run wrote to standard error.
struct PackRun {
  int status;
  std::string output;
};

class Packer : public ::testing::Test {
 protected:
  // Each test gets a fresh folder under /tmp from mkdtemp, holding an input tree of two files. The
  // script ends in CR LF, so whether line ends are packed unchanged is visible: its 12 bytes are
  // the size the first test looks for.
  void SetUp() override {
    char name[] = "/tmp/pack-assets-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    root_ = name;
    fs::create_directories(root_ / "in" / "nested");
    write(root_ / "in" / "index.html", "<!doctype html>\n");
    write(root_ / "in" / "nested" / "a.js", "let a = 1;\r\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opening in binary mode keeps the CR LF bytes exactly as given, with no newline translation on
  // any platform.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the tool named by SORVIK_PACK_ASSETS, or pack_assets from the search path, through the
  // shell. Each path is wrapped in single quotes, and standard error goes to a file in the test
  // folder so it can be read back after the run.
  PackRun pack(const fs::path& input, const fs::path& output) {
    const char* tool = std::getenv("SORVIK_PACK_ASSETS");
    std::string command = std::string("'") + (tool ? tool : "pack_assets") + "' --input '" + input.string() +
                          "' --output '" + output.string() + "' --symbol t::table 2>'" +
                          (root_ / "stderr").string() + "'";
    int status = std::system(command.c_str());
    // WEXITSTATUS only means something after a normal exit, so a run ended by a signal is reported
    // as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(root_ / "stderr")};
  }

  fs::path root_;
};

TEST_F(Packer, SameInputGivesTheSameSource) {
  ASSERT_EQ(pack(root_ / "in", root_ / "one.cpp").status, 0);
  // Files written in another order and at another time pack the same.
  fs::remove_all(root_ / "in");
  fs::create_directories(root_ / "in" / "nested");
  write(root_ / "in" / "nested" / "a.js", "let a = 1;\r\n");
  write(root_ / "in" / "index.html", "<!doctype html>\n");
  ASSERT_EQ(pack(root_ / "in", root_ / "two.cpp").status, 0);
  const std::string one = read(root_ / "one.cpp");
  EXPECT_EQ(one, read(root_ / "two.cpp"));
  // The script's entry carries its key with a leading slash and the number 12, its byte count with
  // CR LF kept.
  EXPECT_NE(one.find("\"/nested/a.js\", 12}"), std::string::npos);
  EXPECT_NE(one.find("ScriptHashKind::script"), std::string::npos);
  // The output must not contain the temporary folder's absolute path.
  EXPECT_EQ(one.find(root_.string()), std::string::npos);  // no build-machine paths in the output
  // A successful run leaves no ".tmp" file beside the output.
  EXPECT_FALSE(fs::exists(root_ / "one.cpp.tmp"));
}

TEST_F(Packer, RefusesWhatItCannotPackFaithfully) {
  struct Row { std::string name; std::function<void(const fs::path&)> make; std::string message; };
  const Row rows[] = {
      {"link to a file", [](const fs::path& in) { fs::create_symlink(in / "index.html", in / "alias.html"); },
       "refusing symbolic link: alias.html"},
      {"link to a folder", [](const fs::path& in) { fs::create_directory_symlink(in / "nested", in / "more"); },
       "refusing symbolic link: more"},
      {"name not UTF-8", [](const fs::path& in) { write(in / "bad\xff.js", "x"); }, "file name is not UTF-8"},
      {"special file", [](const fs::path& in) { ASSERT_EQ(mkfifo((in / "pipe").c_str(), 0600), 0); },
       "not a regular file: pipe"},
  };
  for (const Row& row : rows) {
    // Calling TearDown and then SetUp by hand rebuilds the fixture, so each row's odd entry is the
    // only one in its input folder.
    TearDown();  // a fresh folder for each row
    SetUp();
    row.make(root_ / "in");
    PackRun run = pack(root_ / "in", root_ / "out.cpp");
    // Exit code 1 means refused input, and the message names the entry relative to the input
    // folder, as "alias.html" shows.
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_NE(run.output.find(row.message), std::string::npos) << row.name << ": " << run.output;
    // A refusal leaves no output file at all, not even a partial one.
    EXPECT_FALSE(fs::exists(root_ / "out.cpp")) << row.name;
  }
}

TEST_F(Packer, MissingFolderAndBadArguments) {
  // A missing input folder also exits with 1, while a command line whose --input has no value and
  // that has no --output exits with 2.
  EXPECT_EQ(pack(root_ / "absent", root_ / "out.cpp").status, 1);
  std::string command = std::string("'") + std::getenv("SORVIK_PACK_ASSETS") + "' --input 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
}

}  // namespace
