// The simulated desktop's folders, in Windows form, for a test to change
// before the loop runs (an empty value makes that lookup fail).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sorvik/platform/folders.hpp"

namespace sorvik::platform::sim {

struct SimFolders {
  std::map<KnownFolder, std::string> known = {
      {KnownFolder::Music, R"(C:\Users\sim\Music)"},
      {KnownFolder::LocalAppData, R"(C:\Users\sim\AppData\Local)"},
      {KnownFolder::RoamingAppData, R"(C:\Users\sim\AppData\Roaming)"},
      {KnownFolder::Documents, R"(C:\Users\sim\Documents)"},
      {KnownFolder::Downloads, R"(C:\Users\sim\Downloads)"},
      {KnownFolder::Pictures, R"(C:\Users\sim\Pictures)"},
      {KnownFolder::Public, R"(C:\Users\Public)"},
      {KnownFolder::Videos, R"(C:\Users\sim\Videos)"},
      {KnownFolder::Desktop, R"(C:\Users\sim\Desktop)"},
      {KnownFolder::Profile, R"(C:\Users\sim)"},
      {KnownFolder::Templates, R"(C:\Users\sim\AppData\Roaming\Microsoft\Windows\Templates)"},
  };
  std::optional<std::string> executable = R"(C:\Program Files\Quorvanta)";
  std::optional<std::string> temporary = R"(C:\Users\sim\AppData\Local\Temp)";
  std::optional<std::string> current = R"(C:\Users\sim)";
  // The reason given when `current` is empty.
  std::string current_error = "The system cannot find the file specified. (os error 2)";
};

}  // namespace sorvik::platform::sim
