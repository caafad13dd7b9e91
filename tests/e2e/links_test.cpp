// Links and programs asked of the e2e backend reach the desktop as the GTK
// backend asks it: a handler of our own, the user's default for https links,
// and a program started by path record what they were given.
#include <gtest/gtest.h>

#include "tests/support/link_recorder.hpp"
#include "tests/support/test_backend.hpp"

namespace sorvik::e2e {
namespace {

TEST(Links, TheDefaultHandlerAndAProgramAreStartedByTheDesktop) {
  // Before GLib first reads them: the user's folders are the recorder's.
  LinkRecorder recorder;
  ASSERT_TRUE(recorder.ready());

  TestBackend backend;
  auto link = backend.open_with_default_handler("https://app.quorvanta.example/tasks?id=7");
  EXPECT_TRUE(link) << link.error().text();
  ASSERT_TRUE(wait_for([&] { return recorder.opened().find('\n') != std::string::npos; }, 20));
  auto program = backend.open_with_program(recorder.program(), "mailto:someone@quorvanta.example");
  EXPECT_TRUE(program) << program.error().text();
  EXPECT_TRUE(wait_for([&] { return recorder.opened().size() > recorder.opened().find('\n') + 1; }, 20));
  EXPECT_EQ(recorder.opened(), "https://app.quorvanta.example/tasks?id=7\nmailto:someone@quorvanta.example\n");

  auto unknown = backend.open_with_program("sorvik-no-such-program", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "program `sorvik-no-such-program` not found");

  // A scheme nobody handles is refused, not answered as opened.
  auto unhandled = backend.open_with_default_handler("sorvik-no-such-scheme:x");
  EXPECT_FALSE(unhandled);
}

}  // namespace
}  // namespace sorvik::e2e
