// The record readers on any input: no crash, and whatever reads is written back the same way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "artwork/base64.h"
#include "state/print_profile.h"
#include "state/print_request.h"
#include "state/settings.h"
#include "state/validation.h"

namespace {

// Writes the record compactly, parses that text and reads it again, then aborts unless the two
// records are equal. Records are compared rather than texts, since the input may have spelled the
// same record in another form.
template <typename Record, typename Write, typename Read>
void expect_round_trip(const Record& record, Write write, Read read) {
  json::Writer out(false);
  write(out, record);
  auto value = json::parse(out.text());
  if (!value) std::abort();
  auto again = read(*value);
  if (!again || !(*again == record)) std::abort();
}

// The second read uses Source::text whatever `source` was, because by then the record has passed
// through written text. The validator's verdict is dropped: a profile that reads must survive the
// round trip even when it is not valid.
void profile(const json::Value& value, json::Source source) {
  auto read = [](const json::Value& v) { return state::read_print_profile(v, json::Source::text); };
  if (auto p = state::read_print_profile(value, source)) {
    (void)state::validate_print_profile(*p);
    expect_round_trip(*p, state::write_print_profile, read);
  }
}

void request(const json::Value& value, json::Source source) {
  auto read = [](const json::Value& v) { return state::read_print_request(v, json::Source::text); };
  if (auto r = state::read_print_request(value, source)) {
    (void)state::validate_print_request(*r);
    expect_round_trip(*r, state::write_print_request, read);
  }
}

void settings(const json::Value& value) {
  if (auto s = state::read_settings_value(value)) {
    (void)state::validate_settings_update(*s);
    expect_round_trip(*s, state::write_settings, state::read_settings_value);
  }
}

}  // namespace

// Base64 and the request text reader run before the JSON parse, so input that is not JSON still
// reaches them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64::decode(text)) {
    if (base64::encode(*bytes) != text) std::abort();  // only the canonical text decodes
  }
  (void)state::read_print_request_text(text);
  auto value = json::parse(text);
  if (!value) return 0;
  // Each source gets its own pass, as a value refused under one may read under the other.
  for (json::Source source : {json::Source::text, json::Source::value}) {
    profile(*value, source);
    request(*value, source);
  }
  settings(*value);
  return 0;
}
