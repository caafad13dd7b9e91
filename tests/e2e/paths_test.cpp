// The path commands on the desktop backend follow POSIX rules, through the
// bridge from a real page, and the page reads the platform's separators.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "tests/support/main_page.hpp"

namespace sorvik::e2e {
namespace {

TEST(Paths, PosixRulesThroughTheBridgeAndTheSeparatorsInThePage) {
  TestBackend backend;
  auto body = [&](App&, WebKitWebView* view) {
    // Empty when the backend names no such folder; the loop below then skips the case whose
    // expected answer is built from it.
    const std::string downloads = backend.gtk().known_folder(platform::KnownFolder::Downloads).value_or("");
    const std::string data = g_get_user_data_dir();
    // The resolve cases start relative paths from this working directory: ['a', '../b', './c']
    // goes here/a, then here/b, then here/b/c.
    char cwd[PATH_MAX] = {};
    EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const std::string exe = backend.gtk().executable_folder().value_or("?");

    struct Case {
      std::string call;  // the page's invoke, after "plugin:path|"
      std::string answer;  // JSON, or the error text after "error: "
    };
    // Each call is spliced in after the opening quote of 'plugin:path|', so it brings its own
    // closing quote and the arguments. Backslashes pass through both C++ and JavaScript escaping:
    // 'a\\\\b' here reaches the command as a\b, and its JSON answer is "a\\b".
    std::vector<Case> cases = {
        {"normalize', {path: '/home/u/./a/../b'}", R"("/home/u/b")"},
        {"normalize', {path: 'a/./b/../c/'}", R"("a/c/")"},
        {"normalize', {path: '..'}", R"("..")"},
        {"normalize', {path: 'a/..'}", R"(".")"},
        {"normalize', {path: 'a\\\\b'}", R"("a\\b")"},  // a backslash is part of a name
        {"join', {paths: ['/home/u', 'docs', '../report.pdf']}", R"("/home/u/report.pdf")"},
        {"join', {paths: []}", R"(".")"},
        {"join', {paths: ['a', '', 'b']}", R"("a/b")"},
        {"is_absolute', {path: '/home/u'}", "true"},
        {"is_absolute', {path: 'home/u'}", "false"},
        {"is_absolute', {path: 'C:\\\\x'}", "false"},
        {"dirname', {path: '/home/u/a.txt'}", R"("/home/u")"},
        {"dirname', {path: '/a'}", R"("/")"},
        {"dirname', {path: 'name'}", R"("")"},
        {"dirname', {path: '/'}", "error: path does not have a parent"},
        {"basename', {path: '/home/u/a.txt', ext: '.txt'}", R"("a")"},
        {"basename', {path: 'a/b/'}", R"("b")"},
        {"basename', {path: '/'}", "error: path does not have a basename"},
        {"extname', {path: 'archive.tar.gz'}", R"("gz")"},
        {"extname', {path: '/home/u/.profile'}", "error: path does not have an extension"},
        {"resolve', {paths: ['a', '../b', './c']}", json::Json(here + "/b/c").dump()},
        {"resolve', {paths: ['x', '/etc', 'hosts']}", R"("/etc/hosts")"},
        {"resolve_directory', {directory: 7, path: 'report.pdf'}", json::Json(downloads + "/report.pdf").dump()},
        {"resolve_directory', {directory: 16}", json::Json(data + "/example.quorvanta").dump()},
        {"resolve_directory', {directory: 11, path: '/etc/../x'}", json::Json(exe + "/_root_/etc/_up_/x").dump()},
        {"resolve_directory', {directory: 19}", "error: unknown path"},
    };
    for (const Case& c : cases) {
      if (c.call.find("directory: 7") != std::string::npos && downloads.empty()) continue;  // no such user folder here
      // A rejected invoke is caught and turned into a string, so an error comes back as a value
      // instead of failing the script.
      auto answer = page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('plugin:path|" + c.call +
                                        ").catch(e => 'error: ' + e);");
      // String results come back as JSON text, so an error answer is quoted the same way before
      // the comparison; the other answers are written as JSON already.
      std::string expected = c.answer.starts_with("error: ") ? json::Json(c.answer).dump() : c.answer;
      EXPECT_EQ(answer.value_or("<none>"), expected) << c.call;
    }

    // The separators are read straight from the page's plugin object, with no command involved.
    EXPECT_EQ(page_eval(view, "return window.__SORVIK_INTERNALS__.plugins.path;"), R"({"sep":"/","delimiter":":"})");
  };
  // Only these commands are allowed to the page. Each is prefixed with the plugin's name, as the
  // invokes above use it.
  std::vector<std::string> commands;
  for (const char* command : {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                              "resolve_directory"})
    commands.push_back(std::string("plugin:path|") + command);
  // The test passes only when run_on_main_page returns an empty string.
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), test_page_context({.commands = commands}), body), "");
}

}  // namespace
}  // namespace sorvik::e2e
