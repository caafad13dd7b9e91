// The path commands on the desktop backend follow POSIX rules, through the
// bridge from a real page, and the page reads the platform's separators.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/e2e/framework_harness.hpp"

namespace sorvik::e2e {
namespace {

ApplicationContext paths_context() {
  std::vector<std::string_view> windows{"main"};
  auto grant = acl::make_grant(acl::ExecutionContext::local(), windows);
  acl::ResolvedAccessTable table;
  for (const char* command : {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                              "resolve_directory"})
    table.allowed_commands[std::string("plugin:path|") + command].push_back(*grant);
  auto authority = acl::AccessAuthority::create({}, std::move(table));
  EXPECT_TRUE(authority);
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "e2e/index.html"};
  context.config.windows.push_back(main);
  context.config.identifier = "example.quorvanta";
  context.access_authority = *authority;
  context.asset_provider = quorvanta::make_asset_provider();
  return context;
}

TEST(Paths, PosixRulesThroughTheBridgeAndTheSeparatorsInThePage) {
  TestBackend backend;
  AppBuilder builder = new_app_builder();
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    Window* main = app.get_window("main");
    EXPECT_NE(main, nullptr);
    if (!main) return app.exit(0), Result<void>{};
    WebKitWebView* view = backend.gtk().web_view(main->id());
    EXPECT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(view); }));
    const std::string downloads = backend.gtk().known_folder(platform::KnownFolder::Downloads).value_or("");
    const std::string data = g_get_user_data_dir();
    char cwd[PATH_MAX] = {};
    EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const std::string exe = backend.gtk().executable_folder().value_or("?");

    struct Case {
      std::string call;  // the page's invoke, after "plugin:path|"
      std::string answer;  // JSON, or the error text after "error: "
    };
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
      auto answer = page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('plugin:path|" + c.call +
                                        ").catch(e => 'error: ' + e);");
      std::string expected = c.answer.starts_with("error: ") ? json::Json(c.answer).dump() : c.answer;
      EXPECT_EQ(answer.value_or("<none>"), expected) << c.call;
    }

    EXPECT_EQ(page_eval(view, "return window.__SORVIK_INTERNALS__.plugins.path;"), R"({"sep":"/","delimiter":":"})");
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), paths_context(), backend);
  ASSERT_TRUE(app) << app.error().text();
  run_app(**app, [](App&, const RunEvent&) {});
  EXPECT_EQ(backend.recorder().exit_code(), 0) << backend.recorder().captured_stderr();
}

}  // namespace
}  // namespace sorvik::e2e
