// The operator's settings record ("settings.json").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/record.h"
#include "state/print_profile.h"

namespace state {

enum class UiTheme { light, dark };
enum class WbSource { window, database };

std::string_view to_text(UiTheme value);
std::string_view to_text(WbSource value);

// What the browser extension applies on the Ozon pages.
struct OzonAssistant {
  bool auto_tare = true;
  bool announce_count = true;
  bool scanner_focus = true;
  std::uint32_t voice_pause_ms = 250;

  bool operator==(const OzonAssistant&) const = default;
};

struct PrintProfiles {
  PrintProfile ozon;
  PrintProfile ozon_shelf;
  PrintProfile wb;

  PrintProfile& operator[](ProfileKind kind);
  const PrintProfile& operator[](ProfileKind kind) const;
  bool operator==(const PrintProfiles&) const = default;
};

PrintProfiles default_print_profiles();

// Members in their written order; the initial values are those of a missing key.
struct Settings {
  std::uint32_t ui_scale = 100;  // percent
  UiTheme ui_theme = UiTheme::light;
  std::string printer;  // empty: none chosen; rules over the profiles' printers
  OzonAssistant ozon_assistant;
  PrintProfiles profiles;
  bool auto_print = true;
  bool autostart = true;
  bool wb_enabled = false;
  std::string wb_db;
  WbSource wb_source = WbSource::window;
  bool wb_configured = false;

  bool operator==(const Settings&) const = default;
};

// Readers of a parsed value (the settings file, command arguments): the last of repeated keys
// counts, keys the record does not define are refused, missing keys take their defaults.
std::expected<Settings, std::string> read_settings_value(const json::Value& value);
std::expected<OzonAssistant, std::string> read_ozon_assistant(const json::Value& value);
std::expected<UiTheme, std::string> read_ui_theme(const json::Value& value);

// Every profile gets the settings' printer and is turned.
void normalize_profiles(Settings& settings);

// Writes the record as an object in the writer's form.
void write_settings(json::Writer& out, const Settings& settings);
void write_profiles_field(json::Writer& out, const PrintProfiles& profiles);
std::string settings_json_text(const Settings& settings);  // the indented file text
std::expected<void, std::string> write_settings_json(const std::filesystem::path& path,
                                                     const Settings& settings);

}  // namespace state
