/*
 * Maps a predefined menu item's kind name to the action the desktop carries out for it, and builds
 * the title and lines of an "About" box from the application's metadata. Both are free functions
 * with no state.
 */
#include "sorvik/platform/menu.hpp"

#include <array>
#include <utility>

namespace sorvik::platform {

// The match is exact and case-sensitive; any other kind, including one in another case such as
// "copy", gives None.
PredefinedAction predefined_action(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, PredefinedAction>, 10> actions = {{
      {"Copy", PredefinedAction::Copy},
      {"Cut", PredefinedAction::Cut},
      {"Paste", PredefinedAction::Paste},
      {"SelectAll", PredefinedAction::SelectAll},
      {"Minimize", PredefinedAction::Minimize},
      {"Maximize", PredefinedAction::Maximize},
      {"Hide", PredefinedAction::Hide},
      {"CloseWindow", PredefinedAction::CloseWindow},
      {"Quit", PredefinedAction::Quit},
      {"About", PredefinedAction::About},
  }};
  for (const auto& [name, action] : actions) {
    if (name == kind) return action;
  }
  return PredefinedAction::None;
}

AboutBox about_box(const AboutMetadata& about) {
  AboutBox box;
  // Without a name the title is "About " with its trailing blank, and no "Name:" line follows.
  box.title = "About " + about.name.value_or("");
  if (about.name) box.lines.push_back("Name: " + *about.name);
  if (about.version) box.lines.push_back("Version: " + *about.version);
  if (!about.authors.empty()) {
    std::string authors;
    // Joins the authors with ", ": {"Ann", "Bo"} gives "Authors: Ann, Bo".
    for (const auto& author : about.authors) authors += (authors.empty() ? "" : ", ") + author;
    box.lines.push_back("Authors: " + authors);
  }
  if (about.license) box.lines.push_back("License: " + *about.license);
  if (about.website) box.lines.push_back("Website: " + *about.website);
  return box;
}

}  // namespace sorvik::platform
