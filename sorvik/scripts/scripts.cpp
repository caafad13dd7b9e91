/*
 * Builds the command bridge's page scripts by filling the placeholder slots of embedded script
 * texts. json_string and value_form produce the two value forms a slot can take. fill_slots
 * splices values, or whole parts, into a script in one pass while checking that slots and values
 * match exactly. bridge_scripts fills pattern and core first, because their filled texts are
 * themselves parts of the bundle.
 */
#include "sorvik/scripts/scripts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace sorvik::scripts {
namespace {

constexpr std::string_view slot_prefix = "__SORVIK_SLOT_";
constexpr std::string_view slot_suffix = "__";

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // text must be non-empty, since byte(0) is read unconditionally; json_string only calls this
  // with at least one byte left.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  // The second byte's range is narrowed to reject overlong forms (after E0 and F0), surrogates
  // (after ED) and values past U+10FFFF (after F4).
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and every byte from F5 up cannot start a sequence.
    return 0;
  }
  // The size check comes first, so a sequence truncated at the end is rejected before any byte
  // past the end is read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    i += length;
    // Switching on the lead byte can only match one-byte sequences, since every multi-byte lead is
    // at least 0xC2.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";  // line terminators in older script engines
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
  }
  out += '"';
  return out;
}

std::string value_form(std::string_view json_text) {
  std::string out = "JSON.parse('";
  for (const char c : json_text) {
    // Escaping backslash and single quote makes a single-quoted script literal whose value is
    // json_text again. For example, the JSON "a\"b" becomes JSON.parse('"a\\"b"').
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "')";
  return out;
}

std::string value_string(std::string_view text) { return value_form(json_string(text)); }

Result<std::string> fill_slots(std::string_view script, std::initializer_list<Slot> slots) {
  std::vector<bool> used(slots.size(), false);
  std::string out;
  out.reserve(script.size());
  std::size_t at = 0;
  // at marks the end of the last replaced slot, so inserted text is never searched again. For
  // example, "a__SORVIK_SLOT_X__b" with X = "1" gives "a1b".
  while (true) {
    const std::size_t start = script.find(slot_prefix, at);
    if (start == std::string_view::npos) break;
    const std::size_t name_start = start + slot_prefix.size();
    // The name runs up to the first "__" after the prefix.
    const std::size_t end = script.find(slot_suffix, name_start);
    if (end == std::string_view::npos) return fail("script has an unterminated slot");
    const std::string_view name = script.substr(name_start, end - name_start);
    // A slot occurring twice in the script is filled twice from the same value. With two values of
    // one name only the first is ever used, so the second fails the check below.
    const auto slot = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.name == name; });
    if (slot == slots.end()) return fail("script slot " + std::string(name) + " has no value");
    used[static_cast<std::size_t>(slot - slots.begin())] = true;
    out.append(script.substr(at, start - at));
    out.append(slot->text);
    at = end + slot_suffix.size();
  }
  out.append(script.substr(at));
  // Checked after the whole pass, so an unfilled slot in the script is reported ahead of an unused
  // value.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!used[i]) return fail("script has no slot " + std::string(slots.begin()[i].name));
  }
  return out;
}

Result<std::string> message_port(std::string_view port_expression) {
  return fill_slots(message_port_script(), {{"MESSAGE_PORT", std::string(port_expression)}});
}

Result<std::vector<std::string>> bridge_scripts(const PageScriptValues& values) {
  // Each fill ends the function at its first error, which is returned unchanged.
  auto invoke = fill_slots(invoke_script(), {{"INVOKE_KEY", json_string(values.invoke_key)},
                                             {"IPC_URL", value_string(values.ipc_url)},
                                             {"PROCESS_IPC_MESSAGE", std::string(process_ipc_message_script())}});
  if (!invoke) return std::unexpected(invoke.error());
  auto metadata = fill_slots(metadata_script(), {{"WINDOW_LABEL", json_string(values.window_label)},
                                                 {"WEBVIEW_LABEL", json_string(values.webview_label)}});
  if (!metadata) return std::unexpected(metadata.error());
  // Filled before the bundle because its result, like core's, is moved into the bundle as a part.
  auto pattern = fill_slots(pattern_script(), {{"PATTERN_VALUE", value_form(R"({"pattern":"brownfield"})")}});
  if (!pattern) return std::unexpected(pattern.error());
  auto core = fill_slots(core_script(), {{"OS_NAME", value_string(values.os_name)},
                                         {"PROTOCOL_SCHEME", value_string(values.protocol_scheme)}});
  if (!core) return std::unexpected(core.error());
  auto bundle = fill_slots(
      bundle_script(),
      {{"FREEZE_PROTOTYPE", values.freeze_prototype ? std::string(freeze_prototype_script()) : std::string()},
       {"PATTERN", *std::move(pattern)},
       {"IPC_PROTOCOL", std::string(ipc_protocol_script())},
       {"CORE", *std::move(core)},
       {"EVENT", std::string(event_script())}});
  if (!bundle) return std::unexpected(bundle.error());
  // init_script is used exactly as embedded, with no slots filled.
  return std::vector<std::string>{std::string(init_script()), *std::move(invoke), *std::move(metadata),
                                  *std::move(bundle)};
}

}  // namespace sorvik::scripts
