// The user's default handler for https links, as a test's own: a small
// program, registered in user folders of the test's own, that writes every
// link it is given on a line of a file.
//
// Use: `LinkRecorder recorder;` before GLib first reads the user's folders
// (it points XDG_DATA_HOME and XDG_CONFIG_HOME at its own), check
// `recorder.ready()`, then `recorder.opened()` is every link handed to it so
// far, one per line; `recorder.program()` is the program's path, for a launch
// by name. Its folder goes with it.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace sorvik::e2e {

class LinkRecorder {
 public:
  LinkRecorder() {
    gchar* made = g_dir_make_tmp("sorvik-links-XXXXXX", nullptr);
    if (!made) return;
    home_ = made;
    g_free(made);
    std::ofstream(program()) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_path() << "'\n";
    if (::chmod(program().c_str(), 0755) != 0) return;
    if (g_mkdir_with_parents((home_ + "/data/applications").c_str(), 0700) != 0) return;
    if (g_mkdir_with_parents((home_ + "/config").c_str(), 0700) != 0) return;
    std::ofstream(home_ + "/data/applications/sorvik-link-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\nExec=" << program()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(home_ + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=sorvik-link-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ready_ = true;
  }
  ~LinkRecorder() {
    if (home_.empty()) return;
    for (const char* file : {"/opened", "/record", "/data/applications/sorvik-link-recorder.desktop",
                             "/config/mimeapps.list"})
      g_remove((home_ + file).c_str());
    for (const char* dir : {"/data/applications", "/data", "/config", ""}) g_rmdir((home_ + dir).c_str());
  }
  LinkRecorder(const LinkRecorder&) = delete;
  LinkRecorder& operator=(const LinkRecorder&) = delete;

  bool ready() const { return ready_; }
  std::string program() const { return home_ + "/record"; }

  std::string opened() const {
    std::ifstream in(opened_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string opened_path() const { return home_ + "/opened"; }

  std::string home_;
  bool ready_ = false;
};

}  // namespace sorvik::e2e
