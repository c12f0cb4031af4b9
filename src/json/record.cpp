/*
 * Checks parsed JSON values against expected scalars, enumeration texts and record shapes, and
 * words a refusal with the position where a reader working through the text would have stopped.
 * `read_record` picks the object or the array path, and both hand the values present to the
 * caller's `read_field` by field index, so storing happens outside while keys and lengths are
 * checked here. The first error string ends the reading and travels back through `std::expected`.
 * `Source` changes the order of some checks and the wording of some errors, since text is judged
 * piece by piece and an in-memory value as a whole.
 */
#include "json/record.h"

#include <limits>
#include <vector>

namespace json {

namespace {

// Where a failed read of this value is reported: a container at its first byte (the reader
// stops on seeing it), anything else right after it.
Position failure_position(const Value& value) {
  return value.is_array() || value.is_object() ? value.start : value.end;
}

// A reader that stops on a byte it only looked at reports the position one past that byte.
Position peeked(Position at) {
  // Only a known position moves, so a value built in memory keeps its unknown one.
  if (at.known()) ++at.column;
  return at;
}

std::string backquoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// The kind is checked before the range: 1.5 is an invalid type, while -1 and, for u8, 256 are
// invalid values. `name` serves only the message.
template <typename T>
std::expected<T, std::string> read_unsigned(const Value& value, std::string_view name) {
  if (!value.is_integer()) return std::unexpected(invalid_type(value, name));
  // The sign test comes first, so `as_unsigned` is not asked about a negative number. Past both
  // tests the cast below cannot lose bits.
  if (value.is_negative_integer() || value.as_unsigned() > std::numeric_limits<T>::max()) {
    return std::unexpected(invalid_value(value, name));
  }
  return static_cast<T>(value.as_unsigned());
}

// The index found here goes to both `seen` and `read_field`, so it must remain the field's place
// in the table.
std::optional<std::size_t> find_field(std::span<const Field> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

// The result holds views of the table's keys, not copies, which is enough while a message is being
// built.
std::vector<std::string_view> field_keys(std::span<const Field> fields) {
  std::vector<std::string_view> keys;
  for (const Field& field : fields) keys.push_back(field.key);
  return keys;
}

// Members are read in input order, and fields read before an error have already been handed over,
// so a caller that stores in place can be left with a partly filled record. A repeated key is
// refused whatever the `Source`, which is why values where the last key counts must be normalized
// beforehand.
std::expected<void, std::string> read_members(const Value& value, const RecordType& type,
                                              const FieldReader& read_field) {
  std::vector<bool> seen(type.fields.size());
  for (const Member& member : value.as_object()) {
    auto index = find_field(type.fields, member.key);
    if (!index) {
      // A skipped key leaves no mark in `seen`, so an unknown key may repeat without an error.
      if (!type.refuse_unknown) continue;
      std::string expected = type.fields.empty()
                                 ? "there are no fields"
                                 : "expected " + list_names(field_keys(type.fields));
      return std::unexpected("unknown field " + backquoted(member.key) + ", " + expected +
                             where(member.key_end));
    }
    // Tested before the second value is read, so the first one is not overwritten.
    if (seen[*index]) {
      return std::unexpected("duplicate field " + backquoted(member.key) + where(member.key_end));
    }
    seen[*index] = true;
    if (auto read = read_field(*index, member.value); !read) return read;
  }
  // Runs after the members are read, so an error in a present field wins over a missing one. If
  // several are missing, the first in table order is named.
  for (std::size_t i = 0; i < type.fields.size(); ++i) {
    if (type.fields[i].required && !seen[i]) {
      return std::unexpected("missing field " + backquoted(type.fields[i].key) + where(value.end));
    }
  }
  return {};
}

// Elements match fields by place alone, so reordering the table changes what an array means.
std::expected<void, std::string> read_elements(const Value& value, const RecordType& type,
                                               Source source, const FieldReader& read_field) {
  const Array& items = value.as_array();
  const std::size_t count = type.fields.size();
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    if (auto read = read_field(i, items[i]); !read) return read;
  }
  // Only required fields make a short array fail. With three fields and two items, the third field
  // decides: if it is required, the message says "invalid length 2" and "with 3 elements"; if not,
  // it keeps its initial value.
  for (std::size_t i = items.size(); i < count; ++i) {
    if (type.fields[i].required) {
      return std::unexpected("invalid length " + std::to_string(items.size()) + ", expected " +
                             std::string(type.name) + " with " + std::to_string(count) +
                             (count == 1 ? " element" : " elements") + where(value.end));
    }
  }
  // Surplus items are judged last, so a bad element among the first `count` is reported instead.
  // From text, the first surplus item is where the closing bracket was due.
  if (items.size() > count) {
    if (source == Source::text) {
      return std::unexpected("trailing characters" + where(peeked(items[count].start)));
    }
    return std::unexpected("invalid length " + std::to_string(items.size()) +
                           ", expected fewer elements in array");
  }
  return {};
}

}  // namespace

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected) +
         where(failure_position(found));
}

// A refused container is reported at its first byte, not after it, through `failure_position`.
std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + found.describe() + ", expected " + std::string(expected) +
         where(failure_position(found));
}

std::expected<std::uint32_t, std::string> read_u32(const Value& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::uint8_t, std::string> read_u8(const Value& value) {
  return read_unsigned<std::uint8_t>(value, "u8");
}

std::expected<std::uint64_t, std::string> read_u64(const Value& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

std::expected<std::int64_t, std::string> read_i64(const Value& value) {
  if (!value.is_integer()) return std::unexpected(invalid_type(value, "i64"));
  if (value.is_negative_integer()) return value.as_signed();
  // Compared as unsigned, before the cast: 9223372036854775807 passes, while 9223372036854775808
  // would turn negative if it were cast.
  if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_value(value, "i64"));
  }
  return static_cast<std::int64_t>(value.as_unsigned());
}

std::expected<double, std::string> read_f64(const Value& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.as_double();
}

std::expected<bool, std::string> read_bool(const Value& value) {
  if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.as_bool();
}

std::expected<std::string, std::string> read_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.as_string();
}

// The order of the checks decides which error is reported when an object is wrong in several ways,
// and it differs by `Source`.
std::expected<std::size_t, std::string> read_variant(const Value& value,
                                                     std::span<const std::string_view> texts,
                                                     Source source) {
  // `after` is passed in because the text may be a whole string or an object's key, each with its
  // own end.
  auto find = [&](const std::string& text,
                  Position after) -> std::expected<std::size_t, std::string> {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    return std::unexpected("unknown variant " + backquoted(text) + ", expected " +
                           list_names(texts) + where(after));
  };
  if (value.is_string()) return find(value.as_string(), value.end);
  // From text, only a string or a one-member object can start a variant; anything else
  // stops the reader as a syntax error.
  if (!value.is_object()) {
    if (source == Source::text)
      return std::unexpected("expected value" + where(peeked(value.start)));
    return std::unexpected(invalid_type(value, "string or map"));
  }
  const Object& members = value.as_object();
  if (members.empty()) {
    if (source == Source::text) return std::unexpected("expected value" + where(value.end));
    return std::unexpected(invalid_value(value, "map with a single key"));
  }
  // An in-memory object is refused for its size before its keys are looked at. From text, the
  // first member is judged first and the extra ones only at the end, so `{"x": null, "y": null}`
  // with an unknown `x` reports the variant.
  if (members.size() > 1 && source == Source::value) {
    return std::unexpected(invalid_value(value, "map with a single key"));
  }
  auto index = find(members[0].key, members[0].key_end);
  if (!index) return index;
  if (!members[0].value.is_null()) return std::unexpected(invalid_type(members[0].value, "unit"));
  if (members.size() > 1) return std::unexpected("expected value" + where(members[0].value.end));
  return index;
}

// `read_enum` casts the index straight to the enumeration, so `texts` must follow the order of its
// enumerators.
std::expected<std::size_t, std::string> read_enum_index(const Value& value,
                                                        std::span<const std::string_view> texts,
                                                        std::string_view string_only,
                                                        Source source) {
  if (string_only.empty()) return read_variant(value, texts, source);
  if (!value.is_string()) return std::unexpected(invalid_type(value, string_only));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == value.as_string()) return i;
  }
  return std::unexpected("unknown variant " + backquoted(value.as_string()) + ", expected " +
                         list_names(texts) + where(value.start));
}

// Null and scalars end in the type error, as does an array when `allow_array` is off. `source`
// matters only for arrays here.
std::expected<void, std::string> read_record(const Value& value, const RecordType& type,
                                             Source source, const FieldReader& read_field) {
  if (value.is_object()) return read_members(value, type, read_field);
  if (value.is_array() && type.allow_array) return read_elements(value, type, source, read_field);
  return std::unexpected(invalid_type(value, type.name));
}

// An empty list would give "one of " with nothing after it, so `read_members` words a table
// without fields itself.
std::string list_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return backquoted(names[0]);
  if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += backquoted(names[i]);
  }
  return out;
}

}  // namespace json
