// The shelf assistant's two files: "polka-settings.json" (Config) and "polka-state.json" (Saved).
#include <array>

#include "datafiles/datafiles.h"
#include "json/record.h"
#include "polka/shelf.h"

namespace polka {
namespace {

using Status = std::expected<void, std::string>;
using FieldReader = std::function<Status(std::size_t, const json::Value&)>;

constexpr std::string_view kSettingsFile = "polka-settings.json";
constexpr std::string_view kStateFile = "polka-state.json";
constexpr char kPollSentence[] = "Выберите проверку раз в 30 секунд, минуту или две минуты.";

constexpr std::array<std::string_view, 2> kVoiceSources{"ozon", "windows"};
constexpr std::array<std::string_view, 3> kBrowsers{"chrome", "edge", "yandex"};

// Reads `field` with `read` into `target`.
template <typename T, typename Read>
Status store(const json::Value& field, Read read, T& target) {
  auto value = read(field);
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// Enumerations are plain strings only.
template <typename Enum, std::size_t N>
std::expected<Enum, std::string> read_enum(const json::Value& value,
                                           const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  for (std::size_t i = 0; i < N; ++i) {
    if (value.as_string() == names[i]) return static_cast<Enum>(i);
  }
  return std::unexpected("unknown variant `" + value.as_string() + "`, expected " +
                         json::list_names(names) + json::where(value.start));
}

}  // namespace

std::expected<VoiceSource, std::string> read_voice_source(const json::Value& value) {
  return read_enum<VoiceSource>(value, kVoiceSources);
}

std::expected<Browser, std::string> read_browser(const json::Value& value) {
  return read_enum<Browser>(value, kBrowsers);
}

namespace {

std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(
    const json::Value& value) {
  return json::read_optional<std::int64_t>(value, json::read_i64);
}

Status read_fields(const json::Value& value, const json::RecordType& type,
                   const FieldReader& read_field) {
  return json::read_record(value, type, json::Source::text, read_field);
}

}  // namespace

std::expected<Config, std::string> read_config(const json::Value& value, const Config& defaults,
                                               json::Source source) {
  static constexpr std::array<json::Field, 6> fields{{{"enabled"},
                                                      {"voice"},
                                                      {"voice_source"},
                                                      {"poll_seconds"},
                                                      {"browser"},
                                                      {"launch_browser"}}};
  static constexpr json::RecordType type{"struct Config", fields, true, false};
  Config config = defaults;
  auto read =
      json::read_record(value, type, source, [&](std::size_t index, const json::Value& field) {
        switch (index) {
          case 0:
            return store(field, json::read_bool, config.enabled);
          case 1:
            return store(field, json::read_bool, config.voice);
          case 2:
            return store(field, read_voice_source, config.voice_source);
          case 3:
            return store(field, json::read_u32, config.poll_seconds);
          case 4:
            return store(field, read_browser, config.browser);
          default:
            return store(field, json::read_bool, config.launch_browser);
        }
      });
  if (!read) return std::unexpected(read.error());
  return config;
}

namespace {

std::expected<Item, std::string> read_item(const json::Value& value) {
  static constexpr std::array<json::Field, 5> fields{
      {{"id", true}, {"status", true}, {"name", true}, {"shelf", true}, {"remainingSeconds"}}};
  static constexpr json::RecordType type{"struct Item", fields, false, false};
  Item item;
  auto read = read_fields(value, type, [&](std::size_t index, const json::Value& field) {
    std::string* texts[] = {&item.id, &item.status, &item.name, &item.shelf};
    if (index < 4) return store(field, json::read_string, *texts[index]);
    return store(field, read_optional_i64, item.remaining_seconds);
  });
  if (!read) return std::unexpected(read.error());
  return item;
}

std::expected<Observation, std::string> read_observation(const json::Value& value) {
  static constexpr std::array<json::Field, 9> fields{{{"item", true},
                                                      {"pvz", true},
                                                      {"detected_at", true},
                                                      {"last_seen", true},
                                                      {"expires_at"},
                                                      {"active", true},
                                                      {"last_alert_at", true},
                                                      {"urgent_sent", true},
                                                      {"missing_since"}}};
  static constexpr json::RecordType type{"struct Observation", fields, false, false};
  Observation o;
  auto read = read_fields(value, type, [&](std::size_t index, const json::Value& field) {
    switch (index) {
      case 0:
        return store(field, read_item, o.item);
      case 1:
        return store(field, json::read_string, o.pvz);
      case 2:
        return store(field, json::read_i64, o.detected_at);
      case 3:
        return store(field, json::read_i64, o.last_seen);
      case 4:
        return store(field, read_optional_i64, o.expires_at);
      case 5:
        return store(field, json::read_bool, o.active);
      case 6:
        return store(field, json::read_i64, o.last_alert_at);
      case 7:
        return store(field, json::read_bool, o.urgent_sent);
      default:
        return store(field, json::read_i64, o.missing_since);
    }
  });
  if (!read) return std::unexpected(read.error());
  return o;
}

std::expected<Alert, std::string> read_alert(const json::Value& value) {
  static constexpr std::array<json::Field, 6> fields{{{"id", true},
                                                      {"at", true},
                                                      {"title", true},
                                                      {"message", true},
                                                      {"speech", true},
                                                      {"urgent", true}}};
  static constexpr json::RecordType type{"struct Alert", fields, false, false};
  Alert alert;
  auto read = read_fields(value, type, [&](std::size_t index, const json::Value& field) {
    switch (index) {
      case 0:
        return store(field, json::read_string, alert.id);
      case 1:
        return store(field, json::read_i64, alert.at);
      case 2:
        return store(field, json::read_string, alert.title);
      case 3:
        return store(field, json::read_string, alert.message);
      case 4:
        return store(field, json::read_string, alert.speech);
      default:
        return store(field, json::read_bool, alert.urgent);
    }
  });
  if (!read) return std::unexpected(read.error());
  return alert;
}

// A later member of the same name replaces an earlier one.
std::expected<std::map<std::string, Observation>, std::string> read_observations(
    const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  std::map<std::string, Observation> observations;
  for (const auto& member : value.as_object()) {
    auto observation = read_observation(member.value);
    if (!observation) return std::unexpected(observation.error());
    observations.insert_or_assign(member.key, std::move(*observation));
  }
  return observations;
}

std::expected<Saved, std::string> read_saved(const json::Value& value) {
  static constexpr std::array<json::Field, 6> fields{{{"observations"},
                                                      {"last_ready"},
                                                      {"last_checked"},
                                                      {"pvz"},
                                                      {"latest_alert"},
                                                      {"diagnostic"}}};
  static constexpr json::RecordType type{"struct Saved", fields, false, false};
  Saved saved;
  auto read = read_fields(value, type, [&](std::size_t index, const json::Value& field) {
    switch (index) {
      case 0:
        return store(field, read_observations, saved.observations);
      case 1:
        return store(field, json::read_i64, saved.last_ready);
      case 2:
        return store(field, json::read_i64, saved.last_checked);
      case 3:
        return store(field, json::read_string, saved.pvz);
      case 4:
        return store(
            field, [](const json::Value& v) { return json::read_optional<Alert>(v, read_alert); },
            saved.latest_alert);
      default:
        return store(field, json::read_string, saved.diagnostic);
    }
  });
  if (!read) return std::unexpected(read.error());
  return saved;
}

void write_optional(json::Writer& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out.value(*value);
  } else {
    out.null();
  }
}

void write_item(json::Writer& out, const Item& item) {
  out.begin_object();
  out.key("id");
  out.value(item.id);
  out.key("status");
  out.value(item.status);
  out.key("name");
  out.value(item.name);
  out.key("shelf");
  out.value(item.shelf);
  out.key("remainingSeconds");
  write_optional(out, item.remaining_seconds);
  out.end_object();
}

void write_observation(json::Writer& out, const Observation& o) {
  out.begin_object();
  out.key("item");
  write_item(out, o.item);
  out.key("pvz");
  out.value(o.pvz);
  out.key("detected_at");
  out.value(o.detected_at);
  out.key("last_seen");
  out.value(o.last_seen);
  out.key("expires_at");
  write_optional(out, o.expires_at);
  out.key("active");
  out.value(o.active);
  out.key("last_alert_at");
  out.value(o.last_alert_at);
  out.key("urgent_sent");
  out.value(o.urgent_sent);
  out.key("missing_since");
  out.value(o.missing_since);
  out.end_object();
}

}  // namespace

std::string_view to_text(VoiceSource value) {
  return kVoiceSources[static_cast<int>(value)];
}
std::string_view to_text(Browser value) {
  return kBrowsers[static_cast<int>(value)];
}

void write_alert(json::Writer& out, const Alert& alert) {
  out.begin_object();
  out.key("id");
  out.value(alert.id);
  out.key("at");
  out.value(alert.at);
  out.key("title");
  out.value(alert.title);
  out.key("message");
  out.value(alert.message);
  out.key("speech");
  out.value(alert.speech);
  out.key("urgent");
  out.value(alert.urgent);
  out.end_object();
}

void write_config(json::Writer& out, const Config& config) {
  out.begin_object();
  out.key("enabled");
  out.value(config.enabled);
  out.key("voice");
  out.value(config.voice);
  out.key("voice_source");
  out.value(to_text(config.voice_source));
  out.key("poll_seconds");
  out.value(config.poll_seconds);
  out.key("browser");
  out.value(to_text(config.browser));
  out.key("launch_browser");
  out.value(config.launch_browser);
  out.end_object();
}

bool valid_poll_seconds(std::uint32_t seconds) {
  return seconds == 30 || seconds == 60 || seconds == 120;
}

std::expected<Saved, std::string> read_polka_state(const std::filesystem::path& data_dir) {
  auto file = datafiles::read_json_file<Saved>(data_dir / kStateFile, read_saved);
  if (!file) return std::unexpected(file.error());
  return file->value_or(Saved{});
}

std::expected<void, std::string> write_polka_state_json(const std::filesystem::path& path,
                                                        const Saved& saved) {
  json::Writer out(true);
  out.begin_object();
  out.key("observations");
  out.begin_object();
  for (const auto& [key, observation] : saved.observations) {
    out.key(key);
    write_observation(out, observation);
  }
  out.end_object();
  out.key("last_ready");
  out.value(saved.last_ready);
  out.key("last_checked");
  out.value(saved.last_checked);
  out.key("pvz");
  out.value(saved.pvz);
  out.key("latest_alert");
  if (saved.latest_alert) {
    write_alert(out, *saved.latest_alert);
  } else {
    out.null();
  }
  out.key("diagnostic");
  out.value(saved.diagnostic);
  out.end_object();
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
  auto written = datafiles::write_file_atomic(shelf.data_dir / kSettingsFile, out.text());
  if (!written) return written;
  const bool speaks_through_page = config.enabled && config.voice;
  if (!speaks_through_page || config.voice_source != shelf.config.voice_source) {
    shelf.voice_queue.clear();
  }
  shelf.config = config;
  return {};
}

}  // namespace polka
