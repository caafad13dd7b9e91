// The app, resources, image and path commands as pages call them, through the
// bridge and the client's own access tables, on a running simulated application.
#include <gtest/gtest.h>

#include "sorvik/services/app/app.hpp"
#include "tests/support/sim_app.hpp"

namespace sorvik::testing {
namespace {

// Each query is sent from both the main and the meeting web view, and the same reply is expected
// from both. A failure here therefore comes from the command itself and not from which window
// asked. The listener commands answer "not found", while set_app_theme is stopped earlier by the
// access tables.
TEST(AppCommands, QueriesAnswerFromTheApplication) {
  SimApp s;
  const std::pair<const char*, std::string> cases[] = {
      {"plugin:app|version", ok("3.1.56")},
      {"plugin:app|name", ok("Quorvanta")},
      {"plugin:app|sorvik_version", ok("2.9.1")},
      {"plugin:app|identifier", ok("example.quorvanta")},
      {"plugin:app|bundle_type", ok(nullptr)},  // this executable carries "UNK"
      {"plugin:app|register_listener", error("Command register_listener not found")},
      {"plugin:app|remove_listener", error("Command remove_listener not found")},
      {"plugin:app|set_app_theme", error("Command plugin:app|set_app_theme not allowed by ACL")},
      {"plugin:path|normalize", error("invalid args `path` for command `normalize`: command normalize missing required key path")},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(s.call("main", command), expected) << command;
    EXPECT_EQ(s.call("meeting-1", command), expected) << command;
  }
}

TEST(AppCommands, InstallerKindMarkers) {
  // Only the five exact upper-case three-letter markers map to a kind. A lower-case marker, a
  // longer or shorter one, and the empty string all give no kind.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"},
      {"UNK", std::nullopt}, {"msi", std::nullopt}, {"MSIX", std::nullopt}, {"MS", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [marker, kind] : cases) EXPECT_EQ(services::app::bundle_type_for_marker(marker), kind) << marker;
  // The marker built into this executable is "UNK", which is why bundle_type answers null in the
  // query test.
  EXPECT_EQ(services::app::bundle_type_marker(), "UNK");
}

// Every call creates a fresh image with its own id. Both images report 32 by 32 and the icon's
// pixels, and both stay in the calling web view's table, so that table holds two entries
// afterwards.
TEST(AppCommands, EachDefaultIconCallMakesItsOwnImage) {
  SimApp s;
  auto first = s.id_of(s.call("main", "plugin:app|default_window_icon"));
  auto second = s.id_of(s.call("main", "plugin:app|default_window_icon"));
  EXPECT_NE(first, second);
  for (auto id : {first, second}) {
    EXPECT_EQ(s.call("main", "plugin:image|size", {{"rid", id}}), ok({{"width", 32}, {"height", 32}}));
    EXPECT_EQ(s.call("main", "plugin:image|rgba", {{"rid", id}}),
              ok(std::vector<std::uint8_t>(icon_pixels.begin(), icon_pixels.end())));
  }
  EXPECT_EQ(s.app->get_webview("main")->resources().size(), 2u);
}

TEST(ResourcesCommands, CloseOnceThenInvalid) {
  SimApp s;
  auto id = s.id_of(s.call("main", "plugin:app|default_window_icon"));
  // The error names the id in decimal, so the expected text is built from the id actually
  // returned.
  const std::string invalid = error("The resource id " + std::to_string(id) + " is invalid.");
  // Another page's table does not hold it, and neither its window nor the application's.
  EXPECT_EQ(s.call("meeting-1", "plugin:resources|close", {{"rid", id}}), invalid);
  // Reading the image from another page fails with the same text as closing it, because both look
  // up the id in the same way.
  EXPECT_EQ(s.call("meeting-1", "plugin:image|rgba", {{"rid", id}}), invalid);
  // The first close from the owning page answers null. After that the id is gone, so a second
  // close and any image command get the invalid-id text.
  EXPECT_EQ(s.call("main", "plugin:resources|close", {{"rid", id}}), ok(nullptr));
  EXPECT_EQ(s.call("main", "plugin:resources|close", {{"rid", id}}), invalid);
  EXPECT_EQ(s.call("main", "plugin:image|size", {{"rid", id}}), invalid);
  // A missing rid is an argument error naming the key, and it is reported before any table is
  // searched.
  EXPECT_EQ(s.call("main", "plugin:resources|close"),
            error("invalid args `rid` for command `close`: command close missing required key rid"));
}

// The close command searches the calling web view's table, then its window's, then the
// application's. A window's resource can therefore be closed only from that window's pages, while
// an application resource can be closed from any page.
TEST(ResourcesCommands, CloseLooksInTheWindowThenTheApplication) {
  SimApp s;
  // An empty Resource subtype is enough to take a slot in a table.
  struct Marker final : Resource {};
  ResourceId in_window = s.app->get_window("main")->resources().add(std::make_shared<Marker>());
  ResourceId in_app = s.app->resources().add(std::make_shared<Marker>());
  EXPECT_EQ(s.call("main", "plugin:resources|close", {{"rid", in_window}}), ok(nullptr));
  EXPECT_EQ(s.app->get_window("main")->resources().size(), 0u);
  // Once removed, the id is invalid from every web view, including one in another window.
  EXPECT_EQ(s.call("meeting-1", "plugin:resources|close", {{"rid", in_window}}),
            error("The resource id " + std::to_string(in_window) + " is invalid."));
  // The application's table is reached from meeting-1 even though the resource was never tied to a
  // window.
  EXPECT_EQ(s.call("meeting-1", "plugin:resources|close", {{"rid", in_app}}), ok(nullptr));
}

TEST(ImageCommands, NewSizeRgbaAndRefusedDecoding) {
  SimApp s;
  // The reply carries the new image's id. The test sends four bytes, which is exactly 1 by 1 times
  // four channels.
  auto id = s.id_of(s.call("main", "plugin:image|new", R"({"rgba":[1,2,3,255],"width":1,"height":1})"));
  EXPECT_EQ(s.call("main", "plugin:image|size", {{"rid", id}}), ok({{"width", 1}, {"height", 1}}));
  EXPECT_EQ(s.call("main", "plugin:image|rgba", {{"rid", id}}), ok({1, 2, 3, 255}));
  // The count is not compared here; the command that uses the image checks it.
  EXPECT_TRUE(s.call("main", "plugin:image|new", R"({"rgba":[],"width":9,"height":9})").starts_with("ok "));

  // Each bad body is rejected with an error naming the first key that fails: a byte above 255, a
  // negative width, and a missing height.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"rgba":[1,256],"width":1,"height":1})",
       "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {R"({"rgba":[1],"width":-1,"height":1})",
       "invalid args `width` for command `new`: invalid value: integer `-1`, expected u32"},
      {R"({"rgba":[1],"width":1})", "invalid args `height` for command `new`: command new missing required key height"},
  };
  for (const auto& [body, text] : failures) EXPECT_EQ(s.call("main", "plugin:image|new", body), error(text)) << body;

  // Both decoding commands refuse whatever the body holds, because the build has no PNG or ICO
  // decoding. The body carries both path and bytes so that only availability decides the reply.
  for (const char* command : {"from_path", "from_bytes"}) {
    auto reply = s.call("main", std::string("plugin:image|") + command, R"({"path":"C:\\Windows\\win.ini","bytes":[1]})");
    EXPECT_EQ(reply, error("`" + std::string(command) + "` is not available: this build has no PNG or ICO image decoding"));
  }
}

TEST(PathCommands, ThroughTheBridge) {
  // The setup callback edits the simulated backend before the application starts. Here it sets the
  // current directory that resolve starts from.
  SimApp s([](platform::sim::SimBackend& sim) { sim.folders.current = R"(E:\work)"; });
  // basename drops a matching extension; a drive root has no basename and an empty path has no
  // parent. A leading-dot name has no extension, and a path rooted without a drive is not
  // absolute. join of nothing gives ".". normalize removes "." and "b\.." but keeps the trailing
  // separator. Numbered directories are checked against 1 to 23 before lookup, so 19 passes the
  // check yet has no path here. For directory 11 the ".." is rewritten to "_up_".
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"basename", R"({"path":"D:\\a\\b.txt","ext":".txt"})", ok("b")},
      {"basename", R"({"path":"D:\\"})", error("path does not have a basename")},
      {"dirname", R"({"path":""})", error("path does not have a parent")},
      {"extname", R"({"path":".profile"})", error("path does not have an extension")},
      {"is_absolute", R"({"path":"\\x"})", ok(false)},
      {"join", R"({"paths":[]})", ok(".")},
      {"join", R"({"paths":["a",1]})", error("invalid args `paths` for command `join`: invalid type: integer `1`, expected a string")},
      {"normalize", R"({"path":"a\\.\\b\\..\\c\\"})", ok("a\\c\\")},
      {"resolve", R"({"paths":["x","..","y"]})", ok("E:\\work\\y")},
      {"resolve_directory", R"({"directory":6,"path":"n.txt"})", ok("C:\\Users\\sim\\Documents\\n.txt")},
      {"resolve_directory", R"({"directory":11,"path":"..\\x"})", ok("C:\\Program Files\\Quorvanta\\_up_\\x")},
      {"resolve_directory", R"({"directory":19})", error("unknown path")},
      {"resolve_directory", R"({"directory":24})",
       error("invalid args `directory` for command `resolve_directory`: invalid value: integer `24`, expected one of 1, 2, "
             "3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23")},
      {"resolve_directory", R"({"directory":"6"})",
       error("invalid args `directory` for command `resolve_directory`: invalid type: string \"6\", expected one of 1, 2, "
             "3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23")},
  };
  for (const auto& [command, body, expected] : cases)
    EXPECT_EQ(s.call("main", std::string("plugin:path|") + command, body), expected) << command << " " << body;
}

TEST(PathCommands, UnreadableCurrentDirectory) {
  // With no current directory, the simulated backend fails the read. The reply then carries the
  // operating system's error text, with code 2.
  SimApp s([](platform::sim::SimBackend& sim) { sim.folders.current.reset(); });
  EXPECT_EQ(s.call("main", "plugin:path|resolve", R"({"paths":["a"]})"),
            error("failed to read current dir: The system cannot find the file specified. (os error 2)"));
}

}  // namespace
}  // namespace sorvik::testing
