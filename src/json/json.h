// Strict JSON reader and exact writer.
//
// The reader keeps what the record readers need to explain a failure the way the user sees it:
// where each value and key starts and ends ("... at line L column C"), members in document order
// with repeated keys kept (a record read from text refuses them; `normalized` keeps the last),
// integers apart from floats, and nesting limited to 128 levels. Messages follow the usual
// wording of JSON readers ("expected `,` or `}` at line 1 column 9").
//
// Positions: `line` counts from 1; `column` is the number of bytes of that line before the
// position (so the first byte of a line is column 1 when it is the one in error, and a position
// right after it is column 1 too). A value built in memory has line 0: no position.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

// " at line L column C", or nothing for an unknown position.
std::string where(Position position);

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { null, boolean, integer, floating, string, array, object };

class Value {
 public:
  // Defined below `Member`: the storage needs it complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(unsigned v);
  Value(std::int64_t v);
  Value(std::uint64_t v);
  Value(double v);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Integers: a non-negative one is held as unsigned, a negative one as signed.
  bool is_negative_integer() const { return std::holds_alternative<std::int64_t>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  // Any number as a double.
  double as_double() const;

  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The last member with this key, or null.
  const Value* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // A copy the way a parsed document value is kept: in every object the last occurrence of a
  // key wins and members are sorted by key in byte order; positions are dropped.
  Value normalized() const;

  // What the value is, for "invalid type" messages: `integer `5``, `string "x"`, `sequence` ...
  std::string describe() const;

  bool operator==(const Value& other) const;

  Position start;  // first byte of the value in the text it was read from
  Position end;    // right after its last byte

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  Position key_start;  // the key's opening quotation mark
  Position key_end;    // right after its closing quotation mark
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
inline Value::Value(unsigned v) : Value(static_cast<std::uint64_t>(v)) {}
inline Value::Value(std::uint64_t v) : data_(v) {}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

// Parses one JSON value; only space, tab, LF and CR may surround it.
// Failure: the reader's message with its position.
std::expected<Value, std::string> parse(std::string_view text);

// Parses as `parse` does, but hands each element of an outermost array to `each` as soon as it
// is whole instead of keeping it (the array is answered empty), so that a long list is never
// held whole as values. The first failure of `each` ends the reading and is the answer.
using ElementSink = std::function<std::expected<void, std::string>(const Value& element)>;
std::expected<Value, std::string> parse_each(std::string_view text, const ElementSink& each);

// Writes JSON text. Members are written in the order they are held (records hold them in their
// declaration order; `normalized` values are sorted). Floats take the shortest form that reads
// back, always with a fraction or an exponent (58.0, 0.5, 1e16, 1e-7); a float that is not
// finite is written as null.
std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);  // two-space indent, LF, no final line break

// Streaming writer for records: the same forms without building a tree.
//   Writer w(pretty); w.begin_object(); w.key("a"); w.value(1); w.end_object(); w.take();
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) { out_.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);
  void null();
  void value(bool b);
  void value(std::int64_t v);
  void value(std::uint64_t v);
  void value(int v) { value(static_cast<std::int64_t>(v)); }
  void value(unsigned v) { value(static_cast<std::uint64_t>(v)); }
  void value(double v);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const Value& v);
  // Inserts text that is already a JSON value in this writer's form (cached record texts).
  void raw(std::string_view json);

  // Room for a text of about this size, so that a large one is not copied as it grows.
  void reserve(std::size_t size) { out_.reserve(size); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();

  bool pretty_;
  std::string out_;
  std::vector<bool> has_members_;  // one per open container
  bool after_key_ = false;
};

// Helpers for writers elsewhere.
void append_string(std::string& out, std::string_view text);  // quoted and escaped
void append_float(std::string& out, double value);
std::string quote(std::string_view text);

}  // namespace json
