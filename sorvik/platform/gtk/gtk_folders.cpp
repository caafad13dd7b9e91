// The user's folders on Linux: the XDG user directories, the data and config
// homes in place of the local and roaming application data, the home folder.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

// A null or empty path is an error, since GLib gives null for a special folder the user has not
// set up.
Result<std::string> present(const char* path) {
  if (!path || !*path) return fail("the folder is not set up for this user");
  return std::string(path);
}

}  // namespace

// Each folder is one GLib lookup: local application data is the XDG data home, roaming is the XDG
// config home and Profile is the home folder.
Result<std::string> GtkBackend::known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Music: return present(g_get_user_special_dir(G_USER_DIRECTORY_MUSIC));
    case KnownFolder::LocalAppData: return present(g_get_user_data_dir());
    case KnownFolder::RoamingAppData: return present(g_get_user_config_dir());
    case KnownFolder::Documents: return present(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
    case KnownFolder::Downloads: return present(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    case KnownFolder::Pictures: return present(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES));
    case KnownFolder::Public: return present(g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE));
    case KnownFolder::Videos: return present(g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS));
    case KnownFolder::Desktop: return present(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP));
    case KnownFolder::Profile: return present(g_get_home_dir());
    case KnownFolder::Templates: return present(g_get_user_special_dir(G_USER_DIRECTORY_TEMPLATES));
  }
  // Reached only for a value outside the listed cases.
  return fail(folders_unsupported_text);
}

Result<std::string> GtkBackend::executable_folder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return fail(std::string("failed to read the executable's path: ") + std::strerror(errno));
  std::string path(buffer, static_cast<std::size_t>(length));
  auto slash = path.rfind('/');
  // The folder is everything before the last slash, e.g. "/usr/bin/app" gives "/usr/bin"; "/app"
  // has its slash at 0 and gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Result<std::string> GtkBackend::temporary_folder() { return present(g_get_tmp_dir()); }

Result<std::string> GtkBackend::current_directory() {
  char buffer[PATH_MAX];
  // getcwd fails with errno set, for instance when the path does not fit the buffer.
  if (!::getcwd(buffer, sizeof buffer)) return fail(std::strerror(errno));
  return std::string(buffer);
}

}  // namespace sorvik::platform::gtk
