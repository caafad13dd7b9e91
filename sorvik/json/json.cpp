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

Result<void> check_depth(std::string_view text, std::size_t envelope_levels) {
  const std::size_t allowed = max_depth + envelope_levels;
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
        if (++depth > allowed)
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

namespace {

// Builds the value as the library's own reader does, except that a repeated
// member name stays a member of its own, in document order: whether a repeat
// is an error is for the reader of that object to say (`read_struct` and the
// argument reader refuse a repeated member they read; an ignored member or a
// free-form payload may repeat names).
class KeepingBuilder {
 public:
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
  bool string(Json::string_t& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // never in a JSON text
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_ = parse_error_text(error);
    error_position_ = position;
    return false;
  }

  Json& root() { return root_; }
  std::optional<std::string>& error() { return error_; }
  // Bytes read when the reader stopped, the offending one included.
  std::size_t error_position() const { return error_position_; }

 private:
  using Members = Json::object_t::Container;

  // Where the new value goes: the root, the end of the open array, or a new
  // member of the open object (never merged with an earlier one of its name).
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  // Only the innermost open value grows, so the pointers to the outer ones stay valid.
  bool open(Json value) {
    open_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::optional<std::string> error_;
  std::size_t error_position_ = 0;
};

// Where the first NUL byte outside a string stands. Inside a string the
// library refuses a NUL as the control character it is; outside one it takes
// it for the end of the input, so a value followed by a NUL and anything at
// all would pass.
std::optional<std::size_t> first_nul_outside_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      else if (c == '\0') return std::nullopt;  // refused where it stands
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\0') {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Json> parse(std::string_view text, std::size_t envelope_levels) {
  if (auto shallow = check_depth(text, envelope_levels); !shallow) return std::unexpected(shallow.error());
  // The arguments of a command that takes none, on every such call: not worth
  // the reader's set-up.
  if (text == "{}") return Json::object();
  // A NUL outside a string is read as another stray control character, so
  // the reader refuses it where it stands, after a value or inside one, with
  // its own text; the text then names the NUL.
  std::string copy;
  const auto nul = first_nul_outside_strings(text);
  if (nul) {
    copy.assign(text);
    copy[*nul] = '\x01';
    text = copy;
  }
  KeepingBuilder builder;
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
      std::string error = builder.error().value_or("syntax error");
      if (nul && builder.error_position() == *nul + 1) {
        if (auto at = error.rfind("<U+0001>"); at != std::string::npos) error.replace(at, 8, "<U+0000>");
      }
      return fail(std::move(error));
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return std::move(builder.root());
}

bool repeats(const Json& object, std::string_view name) {
  if (!object.is_object()) return false;
  std::size_t found = 0;
  for (const auto& member : static_cast<const Json::object_t::Container&>(object.get_ref<const Json::object_t&>()))
    if (member.first == name && ++found == 2) return true;
  return false;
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

Result<const Json*> member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (repeats(object, name)) return std::unexpected(duplicate_field(name));
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_duplicate_field(const Error& failure) { return failure.text().starts_with("duplicate field `"); }

}  // namespace sorvik::json
