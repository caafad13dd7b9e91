// The main of every test program. A program holds all the test files of one
// folder; ctest runs it once per file with --test-file=<name>.cpp, which keeps
// only the tests defined in that file. An explicit --gtest_filter wins (it is
// also how a death test's child process finds its one test).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view file_option = "--test-file=";

// "Suite.Name:Suite.Other:..." for every test whose source is `file`, or
// empty when there is none.
std::string filter_for_file(std::string_view file) {
  std::string filter;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string_view path = info.file();
      const bool same = path == file || (path.ends_with(file) && path[path.size() - file.size() - 1] == '/');
      if (!same) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(suite.name()) + "." + info.name();
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string file;
  for (int i = 1; i < argc; ++i)
    if (std::string_view arg = argv[i]; arg.starts_with(file_option)) file = arg.substr(file_option.size());
  if (!file.empty() && GTEST_FLAG_GET(filter) == "*") {
    const std::string filter = filter_for_file(file);
    if (filter.empty()) {
      std::fprintf(stderr, "no test of this program is defined in %s\n", file.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
