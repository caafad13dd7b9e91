// The display goes away under the running client program (its X server
// ends): the client ends through the fatal stop, saying why, with exit code
// 101, instead of vanishing without a word.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/client_program.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/x_screen.hpp"  // last: Xlib's macros

namespace sorvik::e2e {
namespace {

TEST(LostDisplay, EndsTheClientWithTheFatalStopSayingSo) {
  // An X server of the test's own, on a display number it picks itself.
  ChildProcess server({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                      {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(server.running()) << server.error();
  const std::string number = server.read_line(20);
  ASSERT_FALSE(number.empty()) << "Xvfb named no display: " << server.standard_error();
  const std::string display = ":" + number;
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();

  ClientProgram client({{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  {
    Screen screen(display.c_str());
    ASSERT_TRUE(screen.open()) << display;
    ASSERT_TRUE(wait_for([&] { return screen.main_window() == Screen::Look::Shown; }))
        << "the main window never showed; standard error: " << client.standard_error();
  }  // the test's own connection goes before the server does

  server.stop();
  EXPECT_EQ(client.wait_exit(60), 101) << client.standard_error();
  const std::string report = client.standard_error();
  EXPECT_NE(report.find("panicked at "), std::string::npos) << report;
  EXPECT_NE(report.find("lost the connection to the display " + display), std::string::npos) << report;
}

}  // namespace
}  // namespace sorvik::e2e
