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
#include <type_traits>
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

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string list_names(std::span<const std::string_view> names);

// An enumeration's texts in declaration order, and which values name one.
template <typename Enum>
struct EnumType {
  std::span<const std::string_view> texts;
  // Empty: a text or a one-key object naming one (see `read_variant`). Else only a string
  // names a text, and any other value is a type error expecting this.
  std::string_view string_only = {};

  std::string_view text(Enum value) const { return texts[static_cast<std::size_t>(value)]; }
};

// The index of the text `value` names, by the rules of `EnumType::string_only`. A string that
// is no text is reported after it, or where it starts when only strings name texts.
std::expected<std::size_t, std::string> read_enum_index(const Value& value,
                                                        std::span<const std::string_view> texts,
                                                        std::string_view string_only,
                                                        Source source);

template <typename Enum>
std::expected<Enum, std::string> read_enum(const Value& value, const EnumType<Enum>& type,
                                           Source source) {
  auto index = read_enum_index(value, type.texts, type.string_only, source);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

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

// Records declared as one table of fields, each with its key, whether it must be present,
// its member, and how that member is read and written:
//   static const json::Record<Client> record("struct Client", {.allow_array = false}, {
//       json::field("id", &Client::id, json::required),
//       json::field("paired_at", &Client::paired_at, json::required)});
// The table gives the keys the reader accepts and the writer's order.

enum class Presence { optional, required };  // optional: a missing key keeps the initial value
inline constexpr Presence required = Presence::required;

template <typename R>
struct RecordField {
  Field field;
  std::function<std::expected<void, std::string>(R&, const Value&, Source)> read;
  std::function<void(Writer&, const R&)> write;
};

// Scalars by their type: bool, u8, u32, i64, f64, string, or null or one of them.
template <typename T>
std::expected<T, std::string> read_scalar(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_u8(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else {
    return read_optional<typename T::value_type>(value, read_scalar<typename T::value_type>);
  }
}

// Null, or what `write` makes of the value.
template <typename T, typename Write>
void write_optional(Writer& out, const std::optional<T>& value, Write write) {
  if (value) {
    write(out, *value);
  } else {
    out.null();
  }
}

template <typename T>
void write_scalar(Writer& out, const T& value) {
  if constexpr (requires { value.has_value(); }) {
    write_optional(out, value, write_scalar<typename T::value_type>);
  } else {
    out.value(value);
  }
}

// A member with its own reader, `std::expected<T, std::string>(const Value&, Source)`, and
// writer, `void(Writer&, const T&)`.
template <typename R, typename T, typename Read, typename Write>
RecordField<R> field(std::string_view key, T R::*member, Read read, Write write,
                     Presence presence = Presence::optional) {
  return {{key, presence == Presence::required},
          [member, read](R& record, const Value& value, Source source) {
            return assign(record.*member, read(value, source));
          },
          [member, write](Writer& out, const R& record) { write(out, record.*member); }};
}

// A scalar member.
template <typename R, typename T>
RecordField<R> field(std::string_view key, T R::*member, Presence presence = Presence::optional) {
  return field(
      key, member, [](const Value& value, Source) { return read_scalar<T>(value); },
      write_scalar<T>, presence);
}

// An enumeration member, written as its text.
template <typename R, typename Enum>
RecordField<R> field(std::string_view key, Enum R::*member, const EnumType<Enum>& type,
                     Presence presence = Presence::optional) {
  return field(
      key, member,
      [type](const Value& value, Source source) { return read_enum(value, type, source); },
      [type](Writer& out, Enum value) { out.value(type.text(value)); }, presence);
}

// An enumeration member that may be null.
template <typename R, typename Enum>
RecordField<R> field(std::string_view key, std::optional<Enum> R::*member,
                     const EnumType<Enum>& type, Presence presence = Presence::optional) {
  return field(
      key, member,
      [type](const Value& value, Source source) {
        return read_optional<Enum>(
            value, [&](const Value& text) { return read_enum(text, type, source); });
      },
      [type](Writer& out, const std::optional<Enum>& value) {
        write_optional(out, value, [&](Writer& o, Enum e) { o.value(type.text(e)); });
      },
      presence);
}

// How a record type reads; its fields come from the table.
struct RecordRules {
  bool refuse_unknown = false;  // else keys the record does not define are skipped
  bool allow_array = true;      // the values may come as an array in declaration order
};

template <typename R>
class Record {
 public:
  Record(std::string_view name, RecordRules rules, std::vector<RecordField<R>> fields)
      : fields_(std::move(fields)) {
    for (const auto& field : fields_) keys_.push_back(field.field);
    type_ = {name, keys_, rules.refuse_unknown, rules.allow_array};
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Reads over `record`, whose values stand for the keys that are missing.
  std::expected<void, std::string> read_into(const Value& value, Source source, R& record) const {
    return read_record(value, type_, source, [&](std::size_t index, const Value& field) {
      return fields_[index].read(record, field, source);
    });
  }

  std::expected<R, std::string> read(const Value& value, Source source, R initial = {}) const {
    if (auto read = read_into(value, source, initial); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return initial;
  }

  // An object with every field in table order.
  void write(Writer& out, const R& record) const {
    out.begin_object();
    for (const auto& field : fields_) {
      out.key(field.field.key);
      field.write(out, record);
    }
    out.end_object();
  }

 private:
  std::vector<RecordField<R>> fields_;
  std::vector<Field> keys_;
  RecordType type_;
};

// A member that is itself a record of the table `type`, which must outlive this field.
template <typename R, typename T>
RecordField<R> field(std::string_view key, T R::*member, const Record<T>& type,
                     Presence presence = Presence::optional) {
  return field(
      key, member, [&type](const Value& value, Source source) { return type.read(value, source); },
      [&type](Writer& out, const T& value) { type.write(out, value); }, presence);
}

// A record member that may be null.
template <typename R, typename T>
RecordField<R> field(std::string_view key, std::optional<T> R::*member, const Record<T>& type,
                     Presence presence = Presence::optional) {
  return field(
      key, member,
      [&type](const Value& value, Source source) {
        return read_optional<T>(value, [&](const Value& v) { return type.read(v, source); });
      },
      [&type](Writer& out, const std::optional<T>& value) {
        write_optional(out, value, [&](Writer& o, const T& v) { type.write(o, v); });
      },
      presence);
}

}  // namespace json
