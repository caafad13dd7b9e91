/*
 * Builds the toast document for a desktop notification as text: the title and body are escaped and
 * put in three text elements, the sound name is turned into an audio element, and each element is
 * placed on its own line by fixed indentation. toast_xml relies on xml_escape and toast_audio, and
 * its only input besides the notification is the OS major version, which picks the template.
 */
#include "sorvik/platform/toast.hpp"

#include <array>
#include <span>

namespace sorvik::platform {
namespace {

// Looked up only by exact, case-sensitive match, so "mail" is not found and falls through to the
// silent element.
constexpr std::array<std::string_view, 5> plain_sounds = {"Default", "IM", "Mail", "Reminder", "SMS"};
constexpr std::array<std::string_view, 20> looping_sounds = {
    "Alarm", "Alarm2", "Alarm3", "Alarm4", "Alarm5", "Alarm6", "Alarm7", "Alarm8", "Alarm9", "Alarm10",
    "Call",  "Call2",  "Call3",  "Call4",  "Call5",  "Call6",  "Call7",  "Call8",  "Call9",  "Call10"};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// A newline followed by `blanks` spaces; indent(16) gives "\n" and sixteen spaces, which is what
// places each toast element on its own line.
std::string indent(int blanks) { return "\n" + std::string(static_cast<std::size_t>(blanks), ' '); }

}  // namespace

// The order matters: "Default" is also in plain_sounds, but it is caught first and yields no
// element at all, so the plain-sound branch only serves the other four names.
std::string toast_audio(const std::optional<std::string>& sound) {
  if (!sound) return R"(<audio silent="true" />)";
  if (*sound == "Default") return "";
  if (contains(plain_sounds, *sound)) return R"(<audio src="ms-winsoundevent:Notification.)" + *sound + R"(" />)";
  if (contains(looping_sounds, *sound))
    return R"(<audio src="ms-winsoundevent:Notification.Looping.)" + *sound + R"(" />)";
  return R"(<audio silent="true" />)";
}

// Other bytes, including those of multi-byte UTF-8 text, are copied unchanged; the reserve covers
// text with nothing to escape, and each entity makes the string grow past it.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string toast_xml(const DesktopNotification& notification, unsigned os_major_version) {
  // The version decides the template, not the markup: 10 gives "ToastGeneric", 6 or below gives
  // "ToastText04"; the text elements are the same either way.
  const std::string template_name = os_major_version > 6 ? "ToastGeneric" : "ToastText04";
  // No notification of ours has a subtitle; the element is written all the same.
  const std::string texts = R"(<text id="1">)" + xml_escape(notification.title.value_or("")) + "</text>" +
                            R"(<text id="2"></text>)" + R"(<text id="3">)" +
                            xml_escape(notification.body.value_or("")) + "</text>";
  std::string xml = R"(<toast duration="short" >)";  // the scenario text after the blank is always empty
  xml += indent(16) + "<visual>";
  xml += indent(20) + R"(<binding template=")" + template_name + R"(">)";
  xml += indent(24);
  xml += indent(24) + texts;
  xml += indent(24);
  xml += indent(20) + "</binding>";
  xml += indent(16) + "</visual>";
  // An empty sound result from toast_audio (the "Default" case) still leaves this line, holding
  // only its sixteen blanks.
  xml += indent(16) + toast_audio(notification.sound);
  xml += indent(16);  // no buttons
  xml += indent(12) + "</toast>";
  return xml;
}

}  // namespace sorvik::platform
