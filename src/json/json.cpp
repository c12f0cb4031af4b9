/*
 * Turns JSON text into a tree of values and writes trees, or streamed calls, back as text. Reading
 * runs through one short-lived parser object whose methods share a byte index, an error text and a
 * line counter: `parse_value` picks a method by the next byte, arrays and objects call back into
 * it, and the first failure travels up as `false`. Writing goes through `Writer`, whose stack of
 * open containers decides commas and indentation. Both sides use `plain_end` to find the bytes of
 * a string that need no escaping.
 */
#include "json/json.h"

#include "json/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

std::string where(Position position) {
  if (!position.known()) return {};
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(std::int64_t v) {
  // Zero and above always go into the unsigned slot. Equality compares the slot as well as the
  // number, so 5 built from a signed integer must land where a parsed 5 does.
  if (v < 0) {
    data_ = v;
  } else {
    data_ = static_cast<std::uint64_t>(v);
  }
}

Kind Value::kind() const {
  // The case numbers are the positions of the alternatives in the declaration of `data_`, so
  // reordering that variant means changing them here. Slots 2 and 3, signed and unsigned, are both
  // integers.
  switch (data_.index()) {
    case 0:
      return Kind::null;
    case 1:
      return Kind::boolean;
    case 2:
    case 3:
      return Kind::integer;
    case 4:
      return Kind::floating;
    case 5:
      return Kind::string;
    case 6:
      return Kind::array;
    default:
      return Kind::object;
  }
}

double Value::as_double() const {
  if (auto* f = std::get_if<double>(&data_)) return *f;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  // `std::get` throws `std::bad_variant_access` if the value is not a number at all. Integers
  // above 2^53 may be rounded by the conversion.
  return static_cast<double>(std::get<std::int64_t>(data_));
}

const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&data_);
  if (!object) return nullptr;
  // Scanning from the back makes the last of repeated keys win, as in `normalized`. The pointer
  // handed back points into this object's storage, so it lasts only until the members are changed.
  for (auto it = object->rbegin(); it != object->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value Value::normalized() const {
  Value copy;
  switch (kind()) {
    case Kind::array: {
      Array items;
      items.reserve(as_array().size());
      for (const auto& item : as_array()) items.push_back(item.normalized());
      copy = Value(std::move(items));
      break;
    }
    case Kind::object: {
      // Sorted by key, the last of equal keys kept: what a parsed document's map holds.
      Object members;
      members.reserve(as_object().size());
      for (const auto& member : as_object()) {
        members.push_back(Member{member.key, member.value.normalized(), {}, {}});
      }
      // The sort must be stable: equal keys keep their document order, so the last occurrence ends
      // up last in its group, which the next step relies on.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      // Run over reversed iterators, `std::unique` keeps the last of each group and packs the
      // survivors at the back. For a=1, a=2, b=3 it keeps b=3 and a=2, `base()` points at a=2, and
      // the erase removes a=1 in front of it.
      auto last_of_each =
          std::unique(members.rbegin(), members.rend(),
                      [](const Member& a, const Member& b) { return a.key == b.key; });
      members.erase(members.begin(), last_of_each.base());
      copy = Value(std::move(members));
      break;
    }
    default:
      // Only the data is copied, not the whole value, so that `start` and `end` stay unknown in
      // the copy.
      copy.data_ = data_;
  }
  return copy;
}

namespace {

// Text as a quoted literal the way readers' messages show it: "a\"b\n".
std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up are not taken for control characters and pass through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char digits[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0x0F];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string Value::describe() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return std::string("boolean `") + (as_bool() ? "true" : "false") + "`";
    case Kind::integer:
      return "integer `" +
             (is_negative_integer() ? std::to_string(as_signed()) : std::to_string(as_unsigned())) +
             "`";
    case Kind::floating: {
      std::string text;
      append_float(text, as_double());
      return "floating point `" + text + "`";
    }
    case Kind::string:
      return "string " + debug_quote(as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

bool Value::operator==(const Value& other) const {
  // Positions play no part. The kind of number and the order of members do: 1 differs from 1.0,
  // and two objects with the same members in another order differ unless both are normalized
  // first.
  return data_ == other.data_;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Whether any of eight bytes is one that a JSON string holds escaped: a control character, '"'
// or '\\'.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // Subtracting n from each byte sets the high bit of those below n: 0x1F - 0x20 gives 0xFF, while
  // 0x20 - 0x20 gives 0. `~x` drops bytes that had the high bit already, such as 0xC3. A borrow
  // can wrongly mark a higher byte, but only when a lower one really is below n, so the answer for
  // the whole word is exact as long as nobody asks which byte it was.
  auto has_byte_below = [&](std::uint64_t x, std::uint64_t n) {
    return (x - ones * n) & ~x & highs;
  };
  auto has_zero_byte = [&](std::uint64_t x) { return has_byte_below(x, 1); };
  // XOR with a word full of the wanted character turns each matching byte into zero, which reduces
  // the search for it to a search for a zero byte.
  return (has_byte_below(word, 0x20) | has_zero_byte(word ^ (ones * '"')) |
          has_zero_byte(word ^ (ones * '\\'))) != 0;
}

// Where the bytes from `at` that a JSON string holds as they are end: at the first control
// character, '"' or '\\', or at the end. Long texts (label pictures) are mostly such bytes, so
// they are scanned eight at a time.
std::size_t plain_end(std::string_view text, std::size_t at) {
  for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
    // `memcpy` allows any alignment, and byte order does not matter because the test only asks
    // about the word as a whole.
    std::memcpy(&word, text.data() + at, 8);
    if (needs_escape(word)) break;
  }
  // Finds the exact byte inside the word that stopped the loop above, and also covers a tail
  // shorter than eight bytes.
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return at;
}

// The outermost container has depth 1, so 128 nested ones are read and the 129th is refused. This
// bounds the recursion between `parse_value` and the container methods, and with it the use of the
// call stack.
constexpr int kMaxDepth = 128;

// Reads one text in one call of `run`. Each parsing method starts with `index_` on the first byte
// of its item and leaves it just past the last one; on failure it returns false with `error_` set,
// and callers must return at once so that the message is kept. The text and the sink are only
// referred to, so both must outlive the parser.
class Parser {
 public:
  // A text that is UTF-8 as a whole, as nearly every one is, is checked once in bulk rather than
  // string by string (escapes always give UTF-8).
  explicit Parser(std::string_view text, const ElementSink* each = nullptr)
      : text_(text), valid_utf8_(utf8::is_valid(text)), each_(each) {}

  std::expected<Value, std::string> run() {
    Value value;
    if (!parse_value(value, 0)) return std::unexpected(error_);
    skip_space();
    if (index_ < text_.size()) {
      fail_peek("trailing characters");
      return std::unexpected(error_);
    }
    return value;
  }

 private:
  // The position right after the first `index` bytes. Lines are counted incrementally:
  // positions are asked for in increasing order (only a failure may step back).
  Position position_of(std::size_t index) {
    // Going back behind the scanned part starts the count again from the top. That costs a full
    // rescan, which is acceptable only because a failure ends the reading.
    if (index < line_scan_) {
      line_scan_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    while (line_scan_ < index) {
      const void* line_end = std::memchr(text_.data() + line_scan_, '\n', index - line_scan_);
      if (line_end == nullptr) break;
      ++line_;
      line_start_ = line_scan_ = static_cast<const char*>(line_end) - text_.data() + 1;
    }
    line_scan_ = index;
    return Position{line_, static_cast<std::uint32_t>(index - line_start_)};
  }

  // The result is always false, so that callers can record the error and leave in a single `return
  // fail(...)`.
  bool fail_at(std::size_t index, const char* message) {
    error_ = std::string(message) + where(position_of(index));
    return false;
  }
  // Errors found on the byte just read point after it; errors found by looking at the next
  // byte point at that byte (one past it, clamped to the end).
  bool fail(const char* message) { return fail_at(index_, message); }
  bool fail_peek(const char* message) {
    return fail_at(std::min(text_.size(), index_ + 1), message);
  }

  bool at_end() const { return index_ >= text_.size(); }
  // Does not check the bounds: callers must have ruled out `at_end()` first.
  char peek() const { return text_[index_]; }

  void skip_space() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++index_;
    }
  }

  bool parse_value(Value& out, int depth) {
    skip_space();
    if (at_end()) return fail_peek("EOF while parsing a value");
    // Taken after the space is skipped, so it marks the value's own first byte.
    Position start = position_of(index_);
    bool ok = false;
    switch (peek()) {
      case 'n':
        ok = parse_literal("null", out, Value());
        break;
      case 't':
        ok = parse_literal("true", out, Value(true));
        break;
      case 'f':
        ok = parse_literal("false", out, Value(false));
        break;
      case '"': {
        std::string text;
        ok = parse_string(text);
        if (ok) out = Value(std::move(text));
        break;
      }
      case '[':
        ok = parse_array(out, depth + 1);
        break;
      case '{':
        ok = parse_object(out, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          ok = parse_number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    if (!ok) return false;
    // The positions are set last because the methods above replace `out` as a whole, which would
    // wipe positions stored earlier.
    out.start = start;
    out.end = position_of(index_);
    return true;
  }

  bool parse_literal(std::string_view word, Value& out, Value value) {
    // `parse_value` has already matched the first letter. The index moves on before each
    // comparison, so for "nulx" the error points right after the x, at column 4.
    ++index_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (at_end()) return fail("EOF while parsing a value");
      if (text_[index_++] != word[i]) return fail("expected ident");
    }
    out = std::move(value);
    return true;
  }

  bool parse_number(Value& out) {
    std::size_t start = index_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++index_;
    }
    if (at_end()) return fail("EOF while parsing a value");
    char first = text_[index_++];
    if (first < '0' || first > '9') return fail("invalid number");
    // A leading zero must stand alone before the point or exponent: "0" and "0.5" are read, "01"
    // fails at column 2.
    if (first == '0') {
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail_peek("invalid number");
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++index_;
      if (at_end()) return fail("EOF while parsing a value");
      // The grammar is enforced here because `std::from_chars` is more lenient and would take "1."
      // as a number.
      if (!(peek() >= '0' && peek() <= '9')) return fail_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++index_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++index_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    }
    const char* begin = text_.data() + start;
    const char* end = text_.data() + index_;
    if (!is_float) {
      if (negative) {
        // "-0" stays a float (-0.0), so that no signed zero passes as an unsigned integer.
        std::int64_t v = 0;
        if (std::from_chars(begin, end, v).ec == std::errc() && v != 0) {
          out = Value(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        // 18446744073709551615 still fits. One more gives an out-of-range result and falls through
        // to `parse_float`, as does a negative number below the signed 64-bit range.
        if (std::from_chars(begin, end, v).ec == std::errc()) {
          out = Value(v);
          return true;
        }
      }
      // Integers beyond 64 bits are read as floats.
    }
    return parse_float(begin, end, out);
  }

  bool parse_float(const char* begin, const char* end, Value& out) {
    double v = 0;
    auto result = std::from_chars(begin, end, v);
    // `std::from_chars` reports the same error for too large and too small and leaves `v` unset,
    // so the text itself has to tell which it was.
    if (result.ec == std::errc::result_out_of_range) {
      if (exponent_is_large(begin, end)) return fail("number out of range");
      v = (*begin == '-') ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (result.ec != std::errc() || !std::isfinite(v)) {
      return fail("number out of range");
    }
    out = Value(v);
    return true;
  }

  // Whether a number that does not fit a double is too large (rather than too small).
  static bool exponent_is_large(const char* begin, const char* end) {
    // Estimates the power of ten of the number; only its sign matters, as values outside the range
    // of a double lie far from 1. "123e400" has 3 digits before the point, giving 3 + 400 = 403:
    // too large. "0.001e-400" has 2 zeros after the point, giving -400 - 2 = -402: too small.
    long digits_before_point = 0;
    long leading_zeros_after_point = 0;
    bool seen_nonzero = false, after_point = false;
    long exponent = 0;
    const char* p = begin;
    if (*p == '-') ++p;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        after_point = true;
        continue;
      }
      if (!seen_nonzero && *p == '0') {
        if (after_point) ++leading_zeros_after_point;
        continue;
      }
      if (!after_point) ++digits_before_point;
      seen_nonzero = true;
    }
    if (p < end) {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = (*p++ == '-');
      // Capping at every step keeps a very long exponent from overflowing `long`.
      for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
      if (negative) exponent = -exponent;
    }
    long magnitude = digits_before_point > 0 ? digits_before_point + exponent
                                             : exponent - leading_zeros_after_point;
    return magnitude > 0;
  }

  // Callers pass no surrogates, and at most 0x10FFFF. For example 0x20AC takes the three-byte
  // branch and gives E2 82 AC.
  static void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool read_hex4(std::uint32_t& out) {
    if (text_.size() - index_ < 4) {
      // Moving to the end makes the message point at the end of the text rather than at the
      // cut-off escape.
      index_ = text_.size();
      return fail("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[index_++];
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!read_hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      push_utf8(out, first);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail("EOF while parsing a string");
      if (text_[index_++] != expected) return fail("unexpected end of hex escape");
    }
    std::uint32_t second = 0;
    if (!read_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
    push_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  bool parse_string(std::string& out) {
    ++index_;  // opening quotation mark
    for (;;) {
      std::size_t run = index_;
      index_ = plain_end(text_, index_);
      out.append(text_.data() + run, index_ - run);
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(text_[index_++]);
      // When the whole text is valid, so is each string, since runs are cut only at ASCII bytes.
      // Otherwise the decoded string is checked by itself, and the error points after its closing
      // quotation mark.
      if (c == '"') return valid_utf8_ || utf8::is_valid(out) || fail("invalid unicode code point");
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      // `plain_end` stops only at a control character, a quotation mark or a backslash, so a
      // backslash is what remains here.
      if (at_end()) return fail("EOF while parsing a string");
      char escape = text_[index_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          return fail("invalid escape");
      }
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail_peek("recursion limit exceeded");
    ++index_;
    Array items;
    // `first` separates the cases around commas: "[1,]" is reported as a trailing comma, while
    // "[,1]" goes on to `parse_value` and fails with "expected value".
    for (bool first = true;; first = false) {
      skip_space();
      if (at_end()) return fail_peek("EOF while parsing a list");
      if (peek() == ']') break;
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        ++index_;
        skip_space();
        if (at_end()) return fail_peek("EOF while parsing a value");
        if (peek() == ']') return fail_peek("trailing comma");
      }
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
      // Depth 1 is only the outermost container, so arrays nested in it, or held by an outermost
      // object, are kept as usual. The element already has its positions when the sink sees it.
      if (depth == 1 && each_ != nullptr) {
        if (auto taken = (*each_)(items.back()); !taken) {
          // The sink's message is passed on as it is, with no position added.
          error_ = std::move(taken.error());
          return false;
        }
        items.pop_back();
      }
    }
    ++index_;
    out = Value(std::move(items));
    return true;
  }

  bool parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail_peek("recursion limit exceeded");
    ++index_;
    Object members;
    for (bool first = true;; first = false) {
      skip_space();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') break;
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        ++index_;
        skip_space();
        if (at_end()) return fail_peek("EOF while parsing a value");
      }
      // Reached with a closing brace only after a comma, because the check above has already ended
      // an empty or finished object.
      if (peek() == '}') return fail_peek("trailing comma");
      if (peek() != '"') return fail_peek("key must be a string");
      Member member;
      member.key_start = position_of(index_);
      if (!parse_string(member.key)) return false;
      member.key_end = position_of(index_);
      skip_space();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      ++index_;
      if (!parse_value(member.value, depth)) return false;
      // Repeated keys are not looked for here; `find` and `normalized` settle which one counts.
      members.push_back(std::move(member));
    }
    ++index_;
    out = Value(std::move(members));
    return true;
  }

  std::string_view text_;
  bool valid_utf8_;
  const ElementSink* each_;  // takes the outermost array's elements, if any
  std::size_t index_ = 0;
  std::string error_;
  // Number of bytes already searched for line feeds; `line_` and `line_start_` describe the line
  // reached at that point.
  std::size_t line_scan_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  return Parser(text).run();
}

std::expected<Value, std::string> parse_each(std::string_view text, const ElementSink& each) {
  // An outermost value that is not an array comes back whole and the sink is never called.
  // Elements before a later syntax error have been handed over by then, so the sink must cope with
  // a reading that fails afterwards.
  return Parser(text, &each).run();
}

// ---------------------------------------------------------------------------------------------
// Writer

void append_string(std::string& out, std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  out += '"';
  for (std::size_t run = 0;;) {
    const std::size_t special = plain_end(text, run);
    out.append(text.data() + run, special - run);
    // Must come before `text[special]` is read, as `special` is then one past the last byte.
    if (special == text.size()) break;
    run = special + 1;
    const auto c = static_cast<unsigned char>(text[special]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest digits that read back, then laid out: plain notation while the decimal point
  // stays within 16 digits of the first digit (or 5 zeros after the point), else an exponent.
  char buffer[64];
  // For 1234.5 this gives "1.2345e+03", from which the steps below take the digits "12345" and the
  // exponent 3.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // `std::from_chars` accepts a minus but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;  // decimal point position relative to the first digit
  if (negative) out += '-';
  // Whole numbers: 58 has two digits and point 2, giving "58.0". 1e15 has point 16 and is still
  // written out with its zeros, while 1e16 has point 17 and takes the exponent form.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: "12345" with point 4 becomes "1234.5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00001 has point -4 and gets four zeros after the point; 0.000001 has point -5 and is
    // written as 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void Writer::newline() {
  out_ += '\n';
  // The indent follows the number of open containers, so the stack must be up to date before this
  // is called.
  out_.append(has_members_.size() * 2, ' ');
}

// Called once before each key or value to put the separator in front of it. A value right after
// its key needs none, the outermost value has no container to be separated in, and otherwise a
// comma is due from the second item on.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_ += ',';
  has_members_.back() = true;
  if (pretty_) newline();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after `before_value`, which has to mark this object as an item of its parent, not
  // of itself.
  has_members_.push_back(false);
}

void Writer::end_object() {
  bool any = has_members_.back();
  // Popped before the line break so that the closing brace lines up with the parent's indent. An
  // object must be open, since `back()` on an empty vector is undefined; an empty one stays "{}"
  // in pretty form too.
  has_members_.pop_back();
  if (pretty_ && any) newline();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_members_.push_back(false);
}

void Writer::end_array() {
  bool any = has_members_.back();
  has_members_.pop_back();
  if (pretty_ && any) newline();
  out_ += ']';
}

void Writer::key(std::string_view key) {
  before_value();
  append_string(out_, key);
  out_ += pretty_ ? ": " : ":";
  // Set last, because `before_value` above would otherwise consume the flag and the key would lose
  // its own comma.
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::value(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::value(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::value(double v) {
  before_value();
  append_float(out_, v);
}

void Writer::value(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::raw(std::string_view json) {
  before_value();
  // The text is neither checked nor indented again, so for pretty output it must already suit its
  // depth.
  out_ += json;
}

void Writer::value(const Value& v) {
  // Nothing is separated here: each overload or `begin_` call does that itself, and a further
  // `before_value` would add a second comma. Nested containers recurse.
  switch (v.kind()) {
    case Kind::null:
      null();
      break;
    case Kind::boolean:
      value(v.as_bool());
      break;
    case Kind::integer:
      if (v.is_negative_integer()) {
        value(v.as_signed());
      } else {
        value(v.as_unsigned());
      }
      break;
    case Kind::floating:
      value(v.as_double());
      break;
    case Kind::string:
      value(std::string_view(v.as_string()));
      break;
    case Kind::array:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& member : v.as_object()) {
        key(member.key);
        value(member.value);
      }
      end_object();
      break;
  }
}

std::string write_compact(const Value& value) {
  Writer writer(false);
  writer.value(value);
  // Moves the text out of the writer, which is finished with at this point.
  return writer.take();
}

std::string write_pretty(const Value& value) {
  Writer writer(true);
  writer.value(value);
  return writer.take();
}

}  // namespace json
