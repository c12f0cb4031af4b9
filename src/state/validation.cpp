/*
 * Checks print requests, label profiles and whole settings records field by field, and answers
 * with a Russian sentence for the operator when a limit is broken. The settings check runs the
 * profile check on the three label kinds and puts the kind's name before the sentence it gets
 * back. The records are taken as const and no lock is held here, so a caller that checks shared
 * state must guard it itself.
 */
#include "state/validation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "json/utf8.h"

namespace state {

namespace {

std::expected<void, std::string> fail(const char* sentence) {
  return std::unexpected(sentence);
}

// Both ends count as inside: a picture size of 6 or 60 mm passes, 60.1 does not. NaN and the
// infinities are refused whatever the bounds.
bool within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// A string_view may hold a NUL in its middle, but a C string made from it would end there and name
// something else.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// An empty name passes. The limit counts bytes, so a Cyrillic name in UTF-8 has room for 256
// letters.
bool valid_printer_name(std::string_view name) {
  return name.size() <= 512 && !has_nul(name);
}

bool known_source(std::string_view source) {
  return source == "ozon" || source == "wb" || source == "manual" || source == "test";
}

// Source "ozon" takes both the cell and the shelf kind, "wb" just its own, and "manual" and "test"
// take whichever kind results. An unknown source would pass here too, so known_source has to be
// asked first.
bool kind_fits_source(const PrintRequest& request) {
  const ProfileKind kind = profile_kind(request);
  if (request.source == "wb") return kind == ProfileKind::wb;
  if (request.source == "ozon") return kind != ProfileKind::wb;
  return true;
}

}  // namespace

std::expected<void, std::string> validate_print_request(const PrintRequest& request) {
  const std::string& id = request.id;
  if (id.empty() || id.size() > 128 || utf8::has_control_char(id)) {
    return fail("Некорректный номер задания.");
  }
  const std::string& value = request.value;
  // The limit goes by utf8::length and not by size(): 32 Cyrillic letters take 64 bytes and still
  // fit.
  if (utf8::is_blank(value) || utf8::length(value) > 32 || utf8::has_control_char(value)) {
    return fail("Текст этикетки: от 1 до 32 символов, без переводов строки.");
  }
  // Unlike the id and the text, the code may be empty.
  if (request.code.size() > 128 || utf8::has_control_char(request.code)) {
    return fail("Код: до 128 байт, без управляющих символов.");
  }
  if (!known_source(request.source) || request.copies < 1 || request.copies > 10) {
    return fail("Некорректный источник или количество копий (1–10).");
  }
  if (!kind_fits_source(request)) return fail("Профиль не соответствует маркетплейсу.");
  return {};
}

std::expected<void, std::string> validate_print_profile(const PrintProfile& profile) {
  // Picture size and frame width are checked even for a profile without a picture, so the defaults
  // of such a profile must lie in range too.
  if (!within(profile.artwork_size_mm, 6, 60) || !within(profile.artwork_frame_mm, 0.5, 6)) {
    return fail("Размер картинки: 6–60 мм. Ширина рамки: 0,5–6 мм.");
  }
  // A stored picture is checked whatever the label style is; a missing one is refused just for the
  // custom style.
  if (profile.artwork) {
    auto rows = validate_label_picture(*profile.artwork);
    if (!rows) return std::unexpected(rows.error());
  } else if (profile.label_style == LabelStyle::custom) {
    return fail("Сначала загрузите свою картинку.");
  }
  if (!within(profile.width_mm, 20, 210) || !within(profile.height_mm, 15, 300)) {
    return fail("Ширина: 20–210 мм. Высота: 15–300 мм.");
  }
  if (profile.dpi != 203 && profile.dpi != 300 && profile.dpi != 600) {
    return fail("Выберите разрешение 203, 300 или 600 dpi.");
  }
  if (!within(profile.offset_x_mm, -20, 20) || !within(profile.offset_y_mm, -20, 20)) {
    return fail("Смещение должно быть от −20 до 20 мм.");
  }
  if (!valid_printer_name(profile.printer)) return fail("Некорректное имя принтера.");
  if (profile.number_scale < 50 || profile.number_scale > 100 ||
      utf8::length(profile.shelf_prefix) > 12 || utf8::has_control_char(profile.shelf_prefix)) {
    return fail("Размер номера: 50–100%. Приставка полки: до 12 символов без переводов строки.");
  }
  return {};
}

std::expected<void, std::string> validate_settings_update(const Settings& settings) {
  constexpr std::uint32_t kScales[] = {100, 110, 125, 150, 175, 200};
  // The scale must be one of the listed steps: 120 is refused although it lies between 110 and
  // 125.
  if (std::ranges::find(kScales, settings.ui_scale) == std::end(kScales)) {
    return fail("Выберите масштаб интерфейса от 100% до 200% из списка.");
  }
  if (!valid_printer_name(settings.printer)) return fail("Некорректное имя принтера.");
  const std::uint32_t pause = settings.ozon_assistant.voice_pause_ms;
  if (pause < 100 || pause > 1500) return fail("Пауза озвучивания: от 100 до 1500 мс.");
  // The settings hold three label kinds: a refusal says which one the operator must correct,
  // since it blocks the save and the print of every other kind too.
  const std::pair<const PrintProfile*, std::string_view> kinds[] = {
      {&settings.profiles.ozon, "Этикетки Ozon · ячейки и потоки: "},
      {&settings.profiles.ozon_shelf, "Этикетки Ozon Полка: "},
      {&settings.profiles.wb, "Этикетки WB: "},
  };
  // The first bad kind ends the loop. A shelf profile with 200 dpi, for instance, gives "Этикетки
  // Ozon Полка: Выберите разрешение 203, 300 или 600 dpi."
  for (const auto& [profile, kind] : kinds) {
    if (auto valid = validate_print_profile(*profile); !valid) {
      return std::unexpected(std::string(kind) + valid.error());
    }
  }
  if (settings.wb_db.size() > 2048 || has_nul(settings.wb_db)) {
    return fail("Некорректный путь базы WB.");
  }
  // An empty path can still be saved while WB is switched off or reads from the window; it is
  // refused once the database is the active source.
  if (settings.wb_db.empty() && settings.wb_enabled && settings.wb_source == WbSource::database) {
    return fail("Сначала выберите базу Wildberries: «Найти на компьютере» или «Выбрать файл».");
  }
  return {};
}

}  // namespace state
