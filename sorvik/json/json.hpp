// Strict JSON reading shared by every reader of the framework, so that a bad
// value fails with the same texts wherever it is read.
//
// Descriptions of a found value, as they appear after "invalid type: " and
// "invalid value: ":
//   null                     null
//   true / false             boolean `true`
//   5, -5                    integer `5`
//   1.5, 2.0                 floating point `1.5` (always with a decimal point)
//   "abc"                    string "abc" (quotes, backslashes and control
//                            characters escaped)
//   [ ... ]                  sequence
//   { ... }                  map
//   binary                   byte array
//
// Expected texts of the primitive readers: "a string", "a boolean", "f64",
// "u8" / "u16" / "u32" / "u64" / "i8" / "i16" / "i32" / "i64", "a sequence",
// "a map"; struct readers say "struct <Name>".
//
// Lists of expected names (unknown field, unknown variant): one name is
// "`a`", two are "`a` or `b`", more are "one of `a`, `b`, `c`"; an empty list
// is "there are no fields" / "there are no variants".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvik/core/error.hpp"

namespace sorvik::json {

using Json = nlohmann::ordered_json;

// ---- describing values and building the shared failure texts --------------

std::string describe(const Json& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (empty: "").
std::string expected_names(std::span<const std::string_view> names);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error untagged_enum(std::string_view enum_name);

// ---- struct shapes ---------------------------------------------------------

// One member of a JSON object read into a record. `spellings` lists every
// accepted name in the order the unknown-field text lists them (unused slots
// empty); `name` is the main spelling that duplicate and missing texts name.
struct Field {
  std::string_view name;
  std::array<std::string_view, 3> spellings{};
  bool required = false;

  constexpr Field(std::string_view main, bool is_required = false)
      : name(main), spellings{main, {}, {}}, required(is_required) {}
  constexpr Field(std::string_view main, std::array<std::string_view, 3> all, bool is_required = false)
      : name(main), spellings(all), required(is_required) {}

  bool accepts(std::string_view key) const;
};

enum class UnknownFields { Deny, Skip };

struct StructShape {
  std::string_view expecting;  // "struct Config": the text after "expected "
  std::span<const Field> fields;
  UnknownFields unknown = UnknownFields::Skip;
  // Also accept an array holding the members in field order.
  bool accept_sequence = false;
};

// Every accepted spelling of the shape, in listing order.
std::vector<std::string_view> all_spellings(const StructShape& shape);

// Index of the field that accepts `key`, if any.
std::optional<std::size_t> find_field(const StructShape& shape, std::string_view key);

using FieldVisitor = std::function<Result<void>(std::size_t field, const Json& value)>;

// Walks an object (or, where accepted, an array) against the shape: calls
// `visit` once per recognised member in document order; fails on a value of
// another type, an unknown member (when denied), a member given twice under
// any of its spellings, or a required member left out. Returns which fields
// were present.
Result<std::vector<bool>> read_struct(const Json& value, const StructShape& shape, const FieldVisitor& visit);

// ---- parsing ---------------------------------------------------------------

// Parses a JSON text. A member name repeated inside one object is kept as a
// member of its own, in document order (a lookup by name finds the first):
// `read_struct`, the argument reader and the readers of maps refuse a repeat
// of a member they read with "duplicate field `name`", while members nobody
// reads (ignored keys, a free-form payload) may repeat. Nothing but white
// space may follow the value: a NUL byte is no end of the text.
// `envelope_levels` are levels of the text's own wrapping around the value a
// reader takes (a message around its payload): they do not count toward the
// nesting bound.
Result<Json> parse(std::string_view text, std::size_t envelope_levels = 0);

// Whether `name` is the name of more than one member of `object`.
bool repeats(const Json& object, std::string_view name);

// ---- primitive readers -----------------------------------------------------

Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);

template <std::integral Int>
constexpr std::string_view integer_name() {
  constexpr bool s = std::numeric_limits<Int>::is_signed;
  switch (sizeof(Int)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <std::integral Int>
Result<Int> read_integer(const Json& value) {
  constexpr std::string_view name = integer_name<Int>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::unexpected(invalid_value(value, name));
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (!std::numeric_limits<Int>::is_signed) {
      if (v < 0) return std::unexpected(invalid_value(value, name));
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return std::unexpected(invalid_value(value, name));
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return std::unexpected(invalid_value(value, name));
    }
    return static_cast<Int>(v);
  }
  return std::unexpected(invalid_type(value, name));
}

// null reads as none; anything else through `reader`.
template <class Reader>
auto read_optional(const Json& value, Reader&& reader)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
  if (value.is_null()) return std::optional<T>{};
  auto inner = reader(value);
  if (!inner) return std::unexpected(inner.error());
  return std::optional<T>(std::move(*inner));
}

// An array, each element through `reader`; the first failing element ends it.
template <class Reader>
auto read_sequence(const Json& value, Reader&& reader)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = reader(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// A text naming one of `names` exactly.
Result<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names);

// A member of an object by exact name, or null when absent or when `object`
// is no object; a name given twice fails with "duplicate field `name`", so
// every reader that looks a member up refuses a repeat of it.
Result<const Json*> member(const Json& object, std::string_view name);

// Whether `failure` is the text of a repeated member: readers of untagged
// values pass it on rather than answer that no variant matched.
bool is_duplicate_field(const Error& failure);

}  // namespace sorvik::json
