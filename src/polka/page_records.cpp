// The records the extension posts about the Ozon shelf page.
#include <array>

#include "json/record.h"
#include "polka/shelf.h"

namespace polka {
namespace {

using Status = std::expected<void, std::string>;

// Parses the body and reads it as one record with `type`, refusing repeated keys.
Status read_body(std::string_view body, const json::RecordType& type,
                 const json::FieldReader& read_field) {
  auto value = json::parse(body);
  // A body that does not parse ends here with the parser's own text, before `read_field` has
  // touched the caller's record.
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_record(*value, type, json::Source::text, read_field);
}

}  // namespace

std::expected<PageSnapshot, std::string> read_polka_snapshot(std::string_view body) {
  // The two entries without `true` may be absent and then keep the defaults of `PageSnapshot`. An
  // absent "incompleteRows" stays 0, which `mark_missing` takes as a page with no incomplete rows.
  static constexpr std::array<json::Field, 7> fields{{{"ready", true},
                                                      {"pvz", true},
                                                      {"totalRows", true},
                                                      {"pendingRows", true},
                                                      {"incompleteRows"},
                                                      {"diagnostic"},
                                                      {"items", true}}};
  static constexpr json::RecordType type{"struct PageSnapshot", fields, true, false};
  PageSnapshot snapshot;
  auto read = read_body(body, type, [&](std::size_t index, const json::Value& field) -> Status {
    // `index` is the key's place in `fields`, so the cases must follow that order: 2 is
    // "totalRows" and 3 is "pendingRows", both u64, and swapping them in one place alone would
    // still compile.
    switch (index) {
      case 0:
        return json::assign(snapshot.ready, json::read_bool(field));
      case 1:
        return json::assign(snapshot.pvz, json::read_string(field));
      case 2:
        return json::assign(snapshot.total_rows, json::read_u64(field));
      case 3:
        return json::assign(snapshot.pending_rows, json::read_u64(field));
      case 4:
        return json::assign(snapshot.incomplete_rows, json::read_u64(field));
      case 5:
        return json::assign(snapshot.diagnostic, json::read_string(field));
      default:
        // Each element goes through `read_item`, which skips unknown keys, unlike the record
        // around it. An eighth field would land here too unless it gets its own case.
        return json::assign(snapshot.items, json::read_array<Item>(field, read_item));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Only the shape is settled here: 5 pending rows of 3 in total still pass, and
  // `handle_polka_snapshot` refuses them.
  return snapshot;
}

std::expected<VoiceResult, std::string> read_voice_result(std::string_view body) {
  static constexpr std::array<json::Field, 2> fields{{{"id", true}, {"ok", true}}};
  static constexpr json::RecordType type{"struct VoiceResult", fields, true, false};
  VoiceResult result;
  auto read = read_body(body, type, [&](std::size_t index, const json::Value& field) -> Status {
    if (index == 0) return json::assign(result.id, json::read_string(field));
    // Every index but 0 is read as "ok", so a third field needs its own branch.
    return json::assign(result.ok, json::read_bool(field));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return result;
}

}  // namespace polka
