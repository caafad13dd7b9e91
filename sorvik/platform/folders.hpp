// The folders a page may ask for by name: the user's known folders, the
// executable's folder, the temporary folder and the current directory.
#pragma once

#include <string>

#include "sorvik/core/error.hpp"

namespace sorvik::platform {

enum class KnownFolder {
  Music,
  LocalAppData,
  RoamingAppData,
  Documents,
  Downloads,
  Pictures,
  Public,
  Videos,
  Desktop,
  Profile,
  Templates,
};

// Which file system's path rules the path commands follow on this platform:
// drive and UNC prefixes with "\" and "/" as separators, or one root and "/".
enum class PathRules { Windows, Posix };

inline constexpr char folders_unsupported_text[] = "known folders are not supported on this platform";

// Every path is absolute, in the host's own form.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  virtual Result<std::string> known_folder(KnownFolder) { return fail(folders_unsupported_text); }
  virtual Result<std::string> executable_folder() { return fail(folders_unsupported_text); }
  virtual Result<std::string> temporary_folder() { return fail(folders_unsupported_text); }
  // Fails with the system's reason when the directory cannot be read.
  virtual Result<std::string> current_directory() { return fail(folders_unsupported_text); }
};

}  // namespace sorvik::platform
