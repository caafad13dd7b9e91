#include "sorvik/json/json.hpp"

#include "sorvik/json/depth.hpp"

#include <charconv>
#include <cstdio>
#include <unordered_set>

namespace sorvik::json {

namespace {

std::string escaped_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string backquoted(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + escaped_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "";
    case 1: return backquoted(names[0]);
    case 2: return backquoted(names[0]) + " or " + backquoted(names[1]);
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += backquoted(names[i]);
  }
  return out;
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return Error("missing field " + backquoted(name)); }

Error duplicate_field(std::string_view name) { return Error("duplicate field " + backquoted(name)); }

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return Error("unknown field " + backquoted(name) + ", there are no fields");
  return Error("unknown field " + backquoted(name) + ", expected " + expected_names(expected));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return Error("unknown variant " + backquoted(name) + ", there are no variants");
  return Error("unknown variant " + backquoted(name) + ", expected " + expected_names(expected));
}

Error untagged_enum(std::string_view enum_name) {
  return Error("data did not match any variant of untagged enum " + std::string(enum_name));
}

bool Field::accepts(std::string_view key) const {
  for (auto s : spellings)
    if (!s.empty() && s == key) return true;
  return false;
}

std::vector<std::string_view> all_spellings(const StructShape& shape) {
  std::vector<std::string_view> out;
  for (const auto& f : shape.fields)
    for (auto s : f.spellings)
      if (!s.empty()) out.push_back(s);
  return out;
}

std::optional<std::size_t> find_field(const StructShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].accepts(key)) return i;
  return std::nullopt;
}

Result<std::vector<bool>> read_struct(const Json& value, const StructShape& shape, const FieldVisitor& visit) {
  std::vector<bool> seen(shape.fields.size(), false);
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto index = find_field(shape, it.key());
      if (!index) {
        if (shape.unknown == UnknownFields::Deny) {
          auto names = all_spellings(shape);
          return std::unexpected(unknown_field(it.key(), names));
        }
        continue;
      }
      if (seen[*index]) return std::unexpected(duplicate_field(shape.fields[*index].name));
      seen[*index] = true;
      if (auto r = visit(*index, it.value()); !r) return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
      if (shape.fields[i].required && !seen[i]) return std::unexpected(missing_field(shape.fields[i].name));
    return seen;
  }
  if (value.is_array() && shape.accept_sequence) {
    const std::size_t count = shape.fields.size();
    std::string with_elements = std::string(shape.expecting) + " with " + std::to_string(count) +
                                (count == 1 ? " element" : " elements");
    if (value.size() > count) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= value.size()) {
        // Trailing members may be left out unless they are required.
        if (shape.fields[i].required) return std::unexpected(invalid_length(value.size(), with_elements));
        continue;
      }
      seen[i] = true;
      if (auto r = visit(i, value[i]); !r) return std::unexpected(r.error());
    }
    return seen;
  }
  return std::unexpected(invalid_type(value, shape.expecting));
}

namespace {

// Thrown out of the parser callback to stop at the first repeated member; it
// never leaves `parse`.
struct RepeatedMember {
  std::string name;
};

std::string parse_error_text(const std::exception& e) {
  std::string text = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag: the page sees the rest.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

Result<void> check_depth(std::string_view text) {
  std::size_t depth = 0, line = 1, line_start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '\n': ++line; line_start = i + 1; break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return fail("parse error at line " + std::to_string(line) + ", column " + std::to_string(i - line_start + 1) +
                      ": nesting deeper than " + std::to_string(max_depth) + " levels");
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default: break;
    }
  }
  return {};
}

Result<Json> parse(std::string_view text, const StructShape* known) {
  if (auto shallow = check_depth(text); !shallow) return std::unexpected(shallow.error());
  std::vector<std::unordered_set<std::string>> open_objects;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          std::string name = key;
          if (known)
            if (auto index = find_field(*known, key)) name = std::string(known->fields[*index].name);
          throw RepeatedMember{std::move(name)};
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const RepeatedMember& repeated) {
    return std::unexpected(duplicate_field(repeated.name));
  } catch (const Json::exception& e) {
    return fail(parse_error_text(e));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::unexpected(unknown_variant(text, names));
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace sorvik::json
