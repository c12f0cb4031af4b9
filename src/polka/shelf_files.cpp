// The shelf assistant's two files: "polka-settings.json" (Config) and "polka-state.json" (Saved).
#include "datafiles/datafiles.h"
#include "json/record.h"
#include "polka/shelf.h"

namespace polka {
namespace {

constexpr std::string_view kSettingsFile = "polka-settings.json";
constexpr char kPollSentence[] = "Выберите проверку раз в 30 секунд, минуту или две минуты.";

// Enumerations are plain strings only.
constexpr std::string_view kVoiceSourceTexts[] = {"ozon", "windows"};
constexpr std::string_view kBrowserTexts[] = {"chrome", "edge", "yandex"};
constexpr json::EnumType<VoiceSource> kVoiceSource{kVoiceSourceTexts, "a string"};
constexpr json::EnumType<Browser> kBrowser{kBrowserTexts, "a string"};

// The settings file takes exactly its keys; the state file's records skip keys they do not define.
const json::Record<Config> kConfig(
    "struct Config", {.refuse_unknown = true, .allow_array = false},
    {json::field("enabled", &Config::enabled), json::field("voice", &Config::voice),
     json::field("voice_source", &Config::voice_source, kVoiceSource),
     json::field("poll_seconds", &Config::poll_seconds),
     json::field("browser", &Config::browser, kBrowser),
     json::field("launch_browser", &Config::launch_browser)});

const json::Record<Item> kItem("struct Item", {.allow_array = false},
                               {json::field("id", &Item::id, json::required),
                                json::field("status", &Item::status, json::required),
                                json::field("name", &Item::name, json::required),
                                json::field("shelf", &Item::shelf, json::required),
                                json::field("remainingSeconds", &Item::remaining_seconds)});

const json::Record<Observation> kObservation(
    "struct Observation", {.allow_array = false},
    {json::field("item", &Observation::item, kItem, json::required),
     json::field("pvz", &Observation::pvz, json::required),
     json::field("detected_at", &Observation::detected_at, json::required),
     json::field("last_seen", &Observation::last_seen, json::required),
     json::field("expires_at", &Observation::expires_at),
     json::field("active", &Observation::active, json::required),
     json::field("last_alert_at", &Observation::last_alert_at, json::required),
     json::field("urgent_sent", &Observation::urgent_sent, json::required),
     json::field("missing_since", &Observation::missing_since)});

const json::Record<Alert> kAlert("struct Alert", {.allow_array = false},
                                 {json::field("id", &Alert::id, json::required),
                                  json::field("at", &Alert::at, json::required),
                                  json::field("title", &Alert::title, json::required),
                                  json::field("message", &Alert::message, json::required),
                                  json::field("speech", &Alert::speech, json::required),
                                  json::field("urgent", &Alert::urgent, json::required)});

using Observations = std::map<std::string, Observation>;

// A later member of the same name replaces an earlier one.
std::expected<Observations, std::string> read_observations(const json::Value& value,
                                                           json::Source source) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  Observations observations;
  for (const auto& member : value.as_object()) {
    auto observation = kObservation.read(member.value, source);
    if (!observation) return std::unexpected(observation.error());
    observations.insert_or_assign(member.key, std::move(*observation));
  }
  return observations;
}

void write_observations(json::Writer& out, const Observations& observations) {
  out.begin_object();
  for (const auto& [key, observation] : observations) {
    out.key(key);
    kObservation.write(out, observation);
  }
  out.end_object();
}

const json::Record<Saved> kSaved(
    "struct Saved", {.allow_array = false},
    {json::field("observations", &Saved::observations, read_observations, write_observations),
     json::field("last_ready", &Saved::last_ready),
     json::field("last_checked", &Saved::last_checked), json::field("pvz", &Saved::pvz),
     json::field("latest_alert", &Saved::latest_alert, kAlert),
     json::field("diagnostic", &Saved::diagnostic)});

}  // namespace

std::string_view to_text(VoiceSource value) {
  return kVoiceSource.text(value);
}
std::string_view to_text(Browser value) {
  return kBrowser.text(value);
}

std::expected<Item, std::string> read_item(const json::Value& value) {
  return kItem.read(value, json::Source::text);
}

std::expected<Config, std::string> read_config(const json::Value& value, const Config& defaults,
                                               json::Source source) {
  return kConfig.read(value, source, defaults);
}

void write_alert(json::Writer& out, const Alert& alert) {
  kAlert.write(out, alert);
}

void write_config(json::Writer& out, const Config& config) {
  kConfig.write(out, config);
}

bool valid_poll_seconds(std::uint32_t seconds) {
  return seconds == 30 || seconds == 60 || seconds == 120;
}

std::expected<Saved, std::string> read_polka_state(const std::filesystem::path& data_dir) {
  auto file = datafiles::read_json_file<Saved>(
      data_dir / kPolkaStateFile,
      [](const json::Value& value) { return kSaved.read(value, json::Source::text); });
  if (!file) return std::unexpected(file.error());
  return file->value_or(Saved{});
}

std::expected<void, std::string> write_polka_state_json(const std::filesystem::path& path,
                                                        const Saved& saved) {
  json::Writer out(true);
  // One allocation for the whole text: grown step by step, a text of megabytes costs more in
  // copies and fresh pages than its writing does.
  out.reserve(4096 + saved.observations.size() * 1024);
  kSaved.write(out, saved);
  return datafiles::write_file_atomic(path, out.text());
}

std::expected<std::unique_ptr<Shelf>, std::string> load_polka_settings(
    const std::filesystem::path& data_dir, const Config& defaults) {
  auto file = datafiles::read_json_file<Config>(
      data_dir / kSettingsFile,
      [&](const json::Value& value) { return read_config(value, defaults, json::Source::text); });
  if (!file) return std::unexpected(file.error());
  const Config config = file->value_or(defaults);
  if (!valid_poll_seconds(config.poll_seconds)) return std::unexpected(kPollSentence);
  auto saved = read_polka_state(data_dir);
  if (!saved) return std::unexpected(saved.error());
  auto shelf = std::make_unique<Shelf>();
  shelf->data_dir = data_dir;
  shelf->config = config;
  shelf->saved = std::move(*saved);
  return shelf;
}

std::expected<void, std::string> save_polka_config(Shelf& shelf, const Config& config) {
  if (!valid_poll_seconds(config.poll_seconds)) return std::unexpected(kPollSentence);
  std::lock_guard lock(shelf.lock);
  json::Writer out(true);
  write_config(out, config);
  auto written = datafiles::write_settings_file(shelf.data_dir / kSettingsFile, out.text());
  if (!written) return written;
  const bool speaks_through_page = config.enabled && config.voice;
  if (!speaks_through_page || config.voice_source != shelf.config.voice_source) {
    shelf.voice_queue.clear();
  }
  shelf.config = config;
  return {};
}

}  // namespace polka
