// Reading records out of JSON values, with the usual reader messages:
//   invalid type: string "x", expected u32 at line 1 column 9
//   unknown field `theme`, expected one of `ui_scale`, `ui_theme`, ...
//   missing field `id` / duplicate field `printer`
//   unknown variant `X`, expected `driver` or `tspl`
// A value read from text carries positions, which the messages end with; a value built or
// normalized in memory has none, and its messages end without them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace json {

// Where a record comes from. `text`: the value was parsed from JSON text that is read as the
// record itself, so a repeated key is refused. `value`: an already parsed JSON value (the
// settings file, command arguments), where the last of repeated keys counts; readers normalize
// such a value first.
enum class Source { text, value };

// "invalid type: <found>, expected <expected>" at the position the reader would report.
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: <found>, expected <expected>" after the value.
std::string invalid_value(const Value& found, std::string_view expected);

// Scalars. Integers must be written without fraction or exponent.
std::expected<std::uint32_t, std::string> read_u32(const Value& value);
std::expected<std::uint8_t, std::string> read_u8(const Value& value);
std::expected<std::uint64_t, std::string> read_u64(const Value& value);
std::expected<std::int64_t, std::string> read_i64(const Value& value);
std::expected<double, std::string> read_f64(const Value& value);  // any number
std::expected<bool, std::string> read_bool(const Value& value);
std::expected<std::string, std::string> read_string(const Value& value);

// Null, or what `read` makes of the value.
template <typename T, typename Read>
std::expected<std::optional<T>, std::string> read_optional(const Value& value, Read read) {
  if (value.is_null()) return std::optional<T>();
  auto result = read(value);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::optional<T>(std::move(*result));
}

// An array, each element read by `read`.
template <typename T, typename Read>
std::expected<std::vector<T>, std::string> read_array(const Value& value, Read read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.as_array().size());
  for (const Value& element : value.as_array()) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// A unit enumeration given by one of its texts (declaration order); gives the text's index.
// Also accepted: an object with a single key, one of the texts, whose value is null.
std::expected<std::size_t, std::string> read_variant(const Value& value,
                                                     std::span<const std::string_view> texts,
                                                     Source source);

struct Field {
  std::string_view key;
  bool required = false;  // else a missing key keeps the record's initial value
};

struct RecordType {
  std::string_view name;          // for messages: "struct PrintProfile"
  std::span<const Field> fields;  // declaration order
  bool refuse_unknown = false;    // else keys the record does not define are skipped
  bool allow_array = true;        // the values may come as an array in declaration order
};

using FieldReader = std::function<std::expected<void, std::string>(std::size_t, const Value&)>;

// Reads a record given as an object (or an array of its values): calls `read_field` with the
// index of each field present and its value; stops at the first error. Checks unknown,
// repeated and missing keys and the array's length.
std::expected<void, std::string> read_record(const Value& value, const RecordType& type,
                                             Source source, const FieldReader& read_field);

// Stores a field read by one of the readers above: `return assign(p.dpi, read_u32(v));`
template <typename T>
std::expected<void, std::string> assign(T& field, std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string list_names(std::span<const std::string_view> names);

}  // namespace json
