#include "state/settings.h"

#include "datafiles/datafiles.h"

namespace state {

namespace {

constexpr std::string_view kThemes[] = {"light", "dark"};
constexpr std::string_view kWbSources[] = {"window", "database"};

constexpr json::Field kSettingsFields[] = {{"ui_scale"},       {"ui_theme"},     {"printer"},
                                           {"ozon_assistant"}, {"profiles"},     {"auto_print"},
                                           {"autostart"},      {"wb_enabled"},   {"wb_db"},
                                           {"wb_source"},      {"wb_configured"}};
constexpr json::Field kAssistantFields[] = {
    {"auto_tare"}, {"announce_count"}, {"scanner_focus"}, {"voice_pause_ms"}};
constexpr json::Field kProfilesFields[] = {{"ozon"}, {"ozon_shelf"}, {"wb"}};

// The settings records refuse keys they do not define; every key may be missing.
constexpr json::RecordType kSettingsType{.name = "struct Settings",
                                         .fields = kSettingsFields,
                                         .refuse_unknown = true,
                                         .allow_array = false};
constexpr json::RecordType kAssistantType{.name = "struct OzonAssistant",
                                          .fields = kAssistantFields,
                                          .refuse_unknown = true,
                                          .allow_array = false};
constexpr json::RecordType kProfilesType{.name = "struct PrintProfiles",
                                         .fields = kProfilesFields,
                                         .refuse_unknown = true,
                                         .allow_array = false};

constexpr json::Source kSource = json::Source::value;

// The settings' enumerations are plain texts: any other kind of value is a type error.
template <typename Enum, std::size_t N>
std::expected<Enum, std::string> read_enum(const json::Value& value,
                                           const std::string_view (&texts)[N],
                                           std::string_view name) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, name));
  auto index = json::read_variant(value, texts, kSource);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

// The readers below take a normalized value.

std::expected<OzonAssistant, std::string> read_assistant(const json::Value& value) {
  using namespace json;
  OzonAssistant assistant;
  auto read = read_record(value, kAssistantType, kSource, [&](std::size_t index, const Value& v) {
    switch (index) {
      case 0:
        return assign(assistant.auto_tare, read_bool(v));
      case 1:
        return assign(assistant.announce_count, read_bool(v));
      case 2:
        return assign(assistant.scanner_focus, read_bool(v));
      default:
        return assign(assistant.voice_pause_ms, read_u32(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return assistant;
}

std::expected<PrintProfiles, std::string> read_profiles(const json::Value& value) {
  PrintProfiles profiles = default_print_profiles();
  auto read = json::read_record(value, kProfilesType, kSource,
                                [&](std::size_t index, const json::Value& v) {
                                  return json::assign(profiles[static_cast<ProfileKind>(index)],
                                                      read_print_profile(v, kSource));
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return profiles;
}

std::expected<Settings, std::string> read_settings(const json::Value& value) {
  using namespace json;
  Settings settings;
  auto read = read_record(value, kSettingsType, kSource, [&](std::size_t index, const Value& v) {
    switch (index) {
      case 0:
        return assign(settings.ui_scale, read_u32(v));
      case 1:
        return assign(settings.ui_theme, read_enum<UiTheme>(v, kThemes, "enum UiTheme"));
      case 2:
        return assign(settings.printer, read_string(v));
      case 3:
        return assign(settings.ozon_assistant, read_assistant(v));
      case 4:
        return assign(settings.profiles, read_profiles(v));
      case 5:
        return assign(settings.auto_print, read_bool(v));
      case 6:
        return assign(settings.autostart, read_bool(v));
      case 7:
        return assign(settings.wb_enabled, read_bool(v));
      case 8:
        return assign(settings.wb_db, read_string(v));
      case 9:
        return assign(settings.wb_source, read_enum<WbSource>(v, kWbSources, "enum WbSource"));
      default:
        return assign(settings.wb_configured, read_bool(v));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return settings;
}

template <typename Profiles>
auto& member(Profiles& profiles, ProfileKind kind) {
  switch (kind) {
    case ProfileKind::ozon:
      return profiles.ozon;
    case ProfileKind::ozon_shelf:
      return profiles.ozon_shelf;
    default:
      return profiles.wb;
  }
}

void write_assistant(json::Writer& out, const OzonAssistant& assistant) {
  out.begin_object();
  out.key("auto_tare");
  out.value(assistant.auto_tare);
  out.key("announce_count");
  out.value(assistant.announce_count);
  out.key("scanner_focus");
  out.value(assistant.scanner_focus);
  out.key("voice_pause_ms");
  out.value(assistant.voice_pause_ms);
  out.end_object();
}

}  // namespace

std::string_view to_text(UiTheme value) {
  return kThemes[static_cast<std::size_t>(value)];
}
std::string_view to_text(WbSource value) {
  return kWbSources[static_cast<std::size_t>(value)];
}

PrintProfile& PrintProfiles::operator[](ProfileKind kind) {
  return member(*this, kind);
}
const PrintProfile& PrintProfiles::operator[](ProfileKind kind) const {
  return member(*this, kind);
}

PrintProfiles default_print_profiles() {
  return PrintProfiles{};
}

std::expected<Settings, std::string> read_settings_value(const json::Value& value) {
  return read_settings(value.normalized());
}

std::expected<OzonAssistant, std::string> read_ozon_assistant(const json::Value& value) {
  return read_assistant(value.normalized());
}

std::expected<UiTheme, std::string> read_ui_theme(const json::Value& value) {
  return read_enum<UiTheme>(value.normalized(), kThemes, "enum UiTheme");
}

void normalize_profiles(Settings& settings) {
  for (PrintProfile* profile :
       {&settings.profiles.ozon, &settings.profiles.ozon_shelf, &settings.profiles.wb}) {
    profile->printer = settings.printer;
    profile->rotate = true;
  }
}

void write_profiles_field(json::Writer& out, const PrintProfiles& profiles) {
  out.key("profiles");
  out.begin_object();
  out.key("ozon");
  write_print_profile(out, profiles.ozon);
  out.key("ozon_shelf");
  write_print_profile(out, profiles.ozon_shelf);
  out.key("wb");
  write_print_profile(out, profiles.wb);
  out.end_object();
}

void write_settings(json::Writer& out, const Settings& settings) {
  out.begin_object();
  out.key("ui_scale");
  out.value(settings.ui_scale);
  out.key("ui_theme");
  out.value(to_text(settings.ui_theme));
  out.key("printer");
  out.value(settings.printer);
  out.key("ozon_assistant");
  write_assistant(out, settings.ozon_assistant);
  write_profiles_field(out, settings.profiles);
  out.key("auto_print");
  out.value(settings.auto_print);
  out.key("autostart");
  out.value(settings.autostart);
  out.key("wb_enabled");
  out.value(settings.wb_enabled);
  out.key("wb_db");
  out.value(settings.wb_db);
  out.key("wb_source");
  out.value(to_text(settings.wb_source));
  out.key("wb_configured");
  out.value(settings.wb_configured);
  out.end_object();
}

std::string settings_json_text(const Settings& settings) {
  json::Writer out(true);
  write_settings(out, settings);
  return out.take();
}

std::expected<void, std::string> write_settings_json(const std::filesystem::path& path,
                                                     const Settings& settings) {
  return datafiles::write_file_atomic(path, settings_json_text(settings));
}

}  // namespace state
