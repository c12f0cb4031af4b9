/*
 * Reads and writes the operator's settings as JSON through nested tables of fields. The table for
 * the whole record contains those for the assistant and the profiles, which also serve alone when
 * just that part is read or written. Each reader normalizes the parsed value first and then hands
 * it to its table or enumeration. Bringing the profiles into line with the chosen printer is a
 * separate step, which neither the readers nor the writers take.
 */
#include "state/settings.h"

#include "datafiles/datafiles.h"

namespace state {

namespace {

constexpr std::string_view kThemeTexts[] = {"light", "dark"};
constexpr std::string_view kWbSourceTexts[] = {"window", "database"};

// The settings' enumerations are plain texts: any other kind of value is a type error.
constexpr json::EnumType<UiTheme> kTheme{kThemeTexts, "enum UiTheme"};
constexpr json::EnumType<WbSource> kWbSource{kWbSourceTexts, "enum WbSource"};

// Fits the readers below, which pass on normalized values and not a file's text.
constexpr json::Source kSource = json::Source::value;

// The settings records refuse keys they do not define; every key may be missing. They read
// a normalized value.
constexpr json::RecordRules kRules{.refuse_unknown = true, .allow_array = false};

const json::Record<OzonAssistant> kAssistant(
    "struct OzonAssistant", kRules,
    {json::field("auto_tare", &OzonAssistant::auto_tare),
     json::field("announce_count", &OzonAssistant::announce_count),
     json::field("scanner_focus", &OzonAssistant::scanner_focus),
     json::field("voice_pause_ms", &OzonAssistant::voice_pause_ms)});

// The refusal of unknown keys covers the names of the label kinds only. Inside a profile its own,
// more lenient table applies.
const json::Record<PrintProfiles> kProfiles(
    "struct PrintProfiles", kRules,
    {json::field("ozon", &PrintProfiles::ozon, read_print_profile, write_print_profile),
     json::field("ozon_shelf", &PrintProfiles::ozon_shelf, read_print_profile, write_print_profile),
     json::field("wb", &PrintProfiles::wb, read_print_profile, write_print_profile)});

// Built from `kAssistant` and `kProfiles`, so it has to stand below them: objects of one file are
// initialized in the order of their definitions.
const json::Record<Settings> kSettings(
    "struct Settings", kRules,
    {json::field("ui_scale", &Settings::ui_scale),
     json::field("ui_theme", &Settings::ui_theme, kTheme),
     json::field("printer", &Settings::printer),
     json::field("ozon_assistant", &Settings::ozon_assistant, kAssistant),
     json::field("profiles", &Settings::profiles, kProfiles),
     json::field("auto_print", &Settings::auto_print),
     json::field("autostart", &Settings::autostart),
     json::field("wb_enabled", &Settings::wb_enabled), json::field("wb_db", &Settings::wb_db),
     json::field("wb_source", &Settings::wb_source, kWbSource),
     json::field("wb_configured", &Settings::wb_configured)});

// A template, so that the const and the plain `operator[]` share one switch; the reference
// returned is const when `profiles` is.
template <typename Profiles>
auto& member(Profiles& profiles, ProfileKind kind) {
  switch (kind) {
    case ProfileKind::ozon:
      return profiles.ozon;
    case ProfileKind::ozon_shelf:
      return profiles.ozon_shelf;
    // `wb` is the default branch so that every path returns a reference. A new label kind would
    // land here without notice until it gets a case.
    default:
      return profiles.wb;
  }
}

}  // namespace

std::string_view to_text(UiTheme value) {
  return kTheme.text(value);
}
std::string_view to_text(WbSource value) {
  return kWbSource.text(value);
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
  return kSettings.read(value.normalized(), kSource);
}

std::expected<OzonAssistant, std::string> read_ozon_assistant(const json::Value& value) {
  return kAssistant.read(value.normalized(), kSource);
}

std::expected<UiTheme, std::string> read_ui_theme(const json::Value& value) {
  return json::read_enum(value.normalized(), kTheme, kSource);
}

// Overwrites whatever the profiles held in these two members. Call it again after each change of
// `settings.printer`, or the profiles keep the old one.
void normalize_profiles(Settings& settings) {
  for (PrintProfile* profile :
       {&settings.profiles.ozon, &settings.profiles.ozon_shelf, &settings.profiles.wb}) {
    profile->printer = settings.printer;
    profile->rotate = true;
  }
}

// Writes a key and its value, so the caller must have an object open in `out`.
void write_profiles_field(json::Writer& out, const PrintProfiles& profiles) {
  out.key("profiles");
  kProfiles.write(out, profiles);
}

void write_settings(json::Writer& out, const Settings& settings) {
  kSettings.write(out, settings);
}

std::string settings_json_text(const Settings& settings) {
  json::Writer out(true);
  write_settings(out, settings);
  return out.take();
}

std::expected<void, std::string> write_settings_json(const std::filesystem::path& path,
                                                     const Settings& settings) {
  return datafiles::write_settings_file(path, settings_json_text(settings));
}

}  // namespace state
