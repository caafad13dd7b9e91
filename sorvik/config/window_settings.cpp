/*
 * Turns the key table into a field list, an index enum and a member-by-member switch, so reading a
 * window's options and comparing two windows both follow the table's row order. The struct reader
 * reports each present key by its row index. The Key enum, generated from the same rows, turns
 * that index back into the member to assign.
 */
#include "sorvik/config/window_settings.hpp"

#include <array>

namespace sorvik::config {

namespace sj = sorvik::json;
using sj::Json;

namespace {

// Value readers named in the key table.
Result<std::string> read_text(const Json& v) { return sj::read_string(v); }
// Thin wrappers give every table row a plain one-argument reader name to call.
Result<bool> read_flag(const Json& v) { return sj::read_bool(v); }
Result<double> read_number(const Json& v) { return sj::read_f64(v); }
Result<std::optional<std::string>> read_optional_text(const Json& v) { return sj::read_optional(v, sj::read_string); }
Result<std::optional<double>> read_optional_number(const Json& v) { return sj::read_optional(v, sj::read_f64); }
Result<std::optional<bool>> read_optional_flag(const Json& v) { return sj::read_optional(v, sj::read_bool); }
Result<std::optional<Theme>> read_optional_theme(const Json& v) { return sj::read_optional(v, read_theme); }
Result<std::optional<Position>> read_optional_position(const Json& v) { return sj::read_optional(v, read_position); }
Result<std::optional<Color>> read_optional_color(const Json& v) { return sj::read_optional(v, read_color); }
Result<std::optional<PreventOverflow>> read_optional_prevent_overflow(const Json& v) {
  return sj::read_optional(v, read_prevent_overflow);
}
Result<std::optional<WindowEffects>> read_optional_window_effects(const Json& v) {
  return sj::read_optional(v, read_window_effects);
}
Result<std::optional<BackgroundThrottling>> read_optional_background_throttling(const Json& v) {
  return sj::read_optional(v, read_background_throttling);
}
Result<std::optional<DataStoreIdentifier>> read_optional_data_store_identifier(const Json& v) {
  return sj::read_optional(v, read_data_store_identifier);
}
Result<url::Url> read_absolute_url(const Json& v) {
  auto text = sj::read_string(v);
  if (!text) return std::unexpected(text.error());
  return url::parse_url(*text);
}
Result<std::optional<url::Url>> read_optional_url(const Json& v) { return sj::read_optional(v, read_absolute_url); }

// Enumerators are declared in row order, so each value equals that row's index in kWindowFields
// below.
enum class Key : std::size_t {
#define SORVIK_WINDOW_SETTINGS_KEY(member, ...) member,
  SORVIK_WINDOW_SETTINGS(SORVIK_WINDOW_SETTINGS_KEY)
#undef SORVIK_WINDOW_SETTINGS_KEY
};

// Each row's accepted spellings fill a three-slot array; rows with one or two spellings leave the
// remaining slots as empty views.
constexpr sj::Field kWindowFields[] = {
#define SORVIK_WINDOW_SETTINGS_FIELD(member, type, default_value, reader, main, ...) \
  sj::Field{main, std::array<std::string_view, 3>{__VA_ARGS__}},
    SORVIK_WINDOW_SETTINGS(SORVIK_WINDOW_SETTINGS_FIELD)
#undef SORVIK_WINDOW_SETTINGS_FIELD
};
// Catches a table row added or removed without this count being updated.
static_assert(std::size(kWindowFields) == 57);

constexpr sj::StructShape kWindowShape{"struct WindowSettings", kWindowFields, sj::UnknownFields::Deny, false};

}  // namespace

const sj::StructShape& window_settings_shape() { return kWindowShape; }

Result<WindowSettings> read_window_settings(const Json& value) {
  // Members start at the table's defaults; a member present in the object
  // replaces its default, so filling in afterwards is not needed.
  WindowSettings settings;
  auto seen = sj::read_struct(value, kWindowShape, [&](std::size_t index, const Json& json_value) -> Result<void> {
    switch (static_cast<Key>(index)) {
#define SORVIK_WINDOW_SETTINGS_READ(member, type, default_value, reader, main, ...) \
  case Key::member: {                                                              \
    auto read = reader(json_value);                                                  \
    if (!read) return std::unexpected(read.error());                              \
    settings.member = std::move(*read);                                            \
    return {};                                                                     \
  }
      // Each generated case reads with the row's reader and moves the result into the member; the
      // first failing value ends the whole read with its error.
      SORVIK_WINDOW_SETTINGS(SORVIK_WINDOW_SETTINGS_READ)
#undef SORVIK_WINDOW_SETTINGS_READ
    }
    // Reached only for an index that matches no enumerator, which is treated as success.
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  return settings;
}

// Compares member by member with each type's ==, so two windows differing only in width, 800
// against 1024, yield just "width"; equal settings yield an empty list.
std::vector<std::string_view> differing_keys(const WindowSettings& a, const WindowSettings& b) {
  std::vector<std::string_view> out;
#define SORVIK_WINDOW_SETTINGS_DIFF(member, type, default_value, reader, main, ...) \
  if (!(a.member == b.member)) out.push_back(main);
  SORVIK_WINDOW_SETTINGS(SORVIK_WINDOW_SETTINGS_DIFF)
#undef SORVIK_WINDOW_SETTINGS_DIFF
  return out;
}

}  // namespace sorvik::config
