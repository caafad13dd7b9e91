// The folders of sorvik/ read bottom-up: a file includes only its own folder and
// the folders below it, so nothing low in the tree knows what is built on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first; folders on one floor do not include each other.
const std::vector<std::vector<std::string>> floors = {
    {"core"}, {"json", "url", "scripts"}, {"config", "acl"}, {"platform"}, {"ipc", "assets"}, {"runtime"}, {"services"},
};

int floor_of(const std::string& folder) {
  for (std::size_t i = 0; i < floors.size(); ++i)
    for (const auto& name : floors[i])
      if (name == folder) return static_cast<int>(i);
  return -1;
}

// "sorvik/<folder>/…" of every `#include "sorvik/…"` line.
std::vector<std::string> included_folders(const fs::path& file) {
  std::vector<std::string> folders;
  std::ifstream in(file);
  const std::string prefix = "#include \"sorvik/";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(prefix)) continue;
    auto rest = line.substr(prefix.size());
    folders.push_back(rest.substr(0, rest.find('/')));
  }
  return folders;
}

TEST(IncludeOrder, EveryIncludeRunsDownhill) {
  const fs::path root = fs::path(SORVIK_SOURCE_DIR) / "sorvik";
  std::vector<std::string> wrong;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    ++files;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    const std::string folder = relative.substr(0, relative.find('/'));
    const int own = floor_of(folder);
    if (relative.find('/') == std::string::npos || own < 0) {
      wrong.push_back(relative + ": folder not in the floor list");
      continue;
    }
    for (const auto& included : included_folders(entry.path())) {
      if (included == folder) continue;
      const int other = floor_of(included);
      if (other < 0 || other >= own) wrong.push_back(relative + " includes sorvik/" + included + "/");
    }
  }
  EXPECT_GT(files, 100u);  // the walk found the tree
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const auto& line : wrong) all += line + "\n";
    return all;
  }();
}

// Only the desktop backend knows the desktop's libraries.
TEST(IncludeOrder, DesktopHeadersStayInTheDesktopBackend) {
  const fs::path root = fs::path(SORVIK_SOURCE_DIR);
  const std::vector<std::string> desktop = {"<gtk/", "<gdk/", "<webkit2/", "<libnotify/", "<glib", "<gio/", "<X11/"};
  std::vector<std::string> wrong;
  for (const char* top : {"sorvik", "src", "context"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (relative.starts_with("sorvik/platform/gtk/")) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);)
        for (const auto& header : desktop)
          if (line.starts_with("#include " + header)) wrong.push_back(relative + ": " + line);
    }
  }
  EXPECT_TRUE(wrong.empty()) << (wrong.empty() ? "" : wrong.front());
}

}  // namespace
