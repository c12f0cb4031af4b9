// The shelf assistant's two files: "polka-settings.json" (Config) and "polka-state.json" (Saved).
#include <algorithm>

#include "datafiles/datafiles.h"
#include "json/record.h"
#include "platform/files.h"
#include "polka/shelf.h"
#include "polka/times.h"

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

// A journal record: the state with only the observations set, and the keys of those removed.
struct Change {
  Saved set;
  std::vector<std::string> removed;
};

const json::Record<Change> kChange(
    "struct Change", {.allow_array = false},
    {json::field("set", &Change::set, kSaved, json::required),
     json::field(
         "drop", &Change::removed,
         [](const json::Value& value, json::Source) {
           return json::read_array<std::string>(value, json::read_string);
         },
         [](json::Writer& out, const std::vector<std::string>& keys) {
           out.begin_array();
           for (const std::string& key : keys) out.value(key);
           out.end_array();
         })});

bool apply_change(Saved& saved, const json::Value& record) {
  auto change = kChange.read(record, json::Source::text);
  if (!change) return false;
  for (const std::string& key : change->removed) saved.observations.erase(key);
  Saved& next = change->set;
  for (auto& [key, observation] : next.observations) {
    saved.observations.insert_or_assign(key, std::move(observation));
  }
  next.observations = std::move(saved.observations);
  saved = std::move(next);
  return true;
}

std::string state_text(const Saved& saved) {
  json::Writer out(true);
  // One allocation for the whole text: grown step by step, a text of megabytes costs more in
  // copies and fresh pages than its writing does.
  out.reserve(4096 + saved.observations.size() * 1024);
  kSaved.write(out, saved);
  return out.take();
}

// The state without its observations.
Saved own_fields(const Saved& saved) {
  return {.last_ready = saved.last_ready,
          .last_checked = saved.last_checked,
          .pvz = saved.pvz,
          .latest_alert = saved.latest_alert,
          .diagnostic = saved.diagnostic};
}

// The observations at `keys` and the state's own fields, as one line.
std::string change_record(const Saved& saved, const std::set<std::string>& keys) {
  Change change{.set = own_fields(saved)};
  for (const std::string& key : keys) {
    auto found = saved.observations.find(key);
    if (found == saved.observations.end()) {
      change.removed.push_back(key);
    } else {
      change.set.observations.insert(*found);
    }
  }
  json::Writer out(false);
  out.reserve(1024 + change.set.observations.size() * 512);
  kChange.write(out, change);
  return out.take();
}

// Observations a fold copies at a time: a reading waits for one share at most (10,000 took
// 9-14 ms to copy here on a loaded machine).
constexpr std::size_t kFoldShare = 256;

// The state copied a share of observations at a time, `saving` let go between shares and taken
// again by `relock`, which tells whether to go on. A change made meanwhile is recorded in the
// journal after the fold's mark; as a record sets whole observations and the state's own fields,
// or drops keys, replayed onto the copy it gives the state it made, whichever share it came
// between.
template <class Relock>
std::optional<Saved> copy_in_shares(std::unique_lock<TurnLock>& saving, const Saved& saved,
                                    Relock relock) {
  const auto& observations = saved.observations;
  std::map<std::string, Observation> taken;
  for (auto at = observations.begin();;) {
    for (std::size_t n = 0; at != observations.end() && n < kFoldShare; ++at, ++n) {
      taken.emplace_hint(taken.end(), *at);
    }
    if (at == observations.end()) break;
    const std::string last = std::prev(at)->first;
    saving.unlock();
    if (!relock()) return std::nullopt;
    at = observations.upper_bound(last);
  }
  Saved copy = own_fields(saved);
  copy.observations = std::move(taken);
  return copy;
}

// The writer of a change folds the journal itself at eight times its due size, when the watcher
// has not (it was busy speaking): its pass every second keeps up with whole pages of 500 rows
// read 50 times a second, where four times let the writer fold every second.
constexpr std::size_t kOverdueFactor = 8;
// A quiet moment: a minute without a change.
constexpr std::int64_t kQuietSeconds = 60;

std::expected<datafiles::Journalled<Saved>, std::string> read_stored_state(
    const std::filesystem::path& data_dir) {
  return datafiles::read_journalled_json<Saved>(
      data_dir / kPolkaStateFile,
      [](const json::Value& value) { return kSaved.read(value, json::Source::text); },
      apply_change);
}

}  // namespace

std::expected<void, std::string> StateJournal::checkpoint(const std::filesystem::path& data_dir,
                                                          const Saved& saved) {
  ++checkpoints_;
  const std::string text = state_text(saved);
  auto written = datafiles::write_checkpoint(data_dir / kPolkaStateFile, text);
  followed_ = written.has_value();
  changed_ = !written;
  if (!written) return written;
  journal_bytes_ = 0;
  file_bytes_ = text.size();
  return {};
}

void StateJournal::resume(std::size_t file_bytes) {
  followed_ = true;
  changed_ = false;
  journal_bytes_ = 0;
  file_bytes_ = file_bytes;
}

std::size_t StateJournal::due_size() const {
  return datafiles::journal_due_size(file_bytes_);
}

std::expected<void, std::string> StateJournal::record(const std::filesystem::path& data_dir,
                                                      const Saved& saved,
                                                      const std::set<std::string>& keys,
                                                      std::int64_t now) {
  last_change_ = now;
  changed_ = true;
  std::string line = change_record(saved, keys);
  if (!followed_ || journal_bytes_ + line.size() + 1 > kOverdueFactor * due_size()) {
    return checkpoint(data_dir, saved);
  }
  auto written = datafiles::append_records(data_dir / kPolkaStateFile, std::span(&line, 1));
  if (!written) {
    followed_ = false;
    return written;
  }
  journal_bytes_ += line.size() + 1;
  if (folding_) since_.push_back(std::move(line));
  return {};
}

bool StateJournal::due(std::int64_t now) const {
  const std::int64_t quiet = saturating_sub(now, last_change_);
  // A change "in the future" was made before the clock went back.
  return changed_ && (journal_bytes_ > due_size() || quiet >= kQuietSeconds || quiet < 0);
}

datafiles::Replaced StateJournal::fold(std::unique_lock<TurnLock>& saving,
                                       const std::filesystem::path& data_dir, const Saved& saved,
                                       std::int64_t now) {
  datafiles::Replaced replaced;
  if (folding_ || !due(now)) return replaced;
  if (!followed_) {
    (void)checkpoint(data_dir, saved);
    return replaced;
  }
  const auto path = data_dir / kPolkaStateFile;
  const std::uint64_t generation = checkpoints_;
  folding_ = true;
  since_.clear();
  // Takes the lock again and tells whether the fold goes on: not when a write failed or the
  // whole state was written meanwhile.
  const auto relock = [&] {
    saving.lock();
    return followed_ && checkpoints_ == generation;
  };
  if (const std::optional<Saved> taken = copy_in_shares(saving, saved, relock)) {
    saving.unlock();
    const std::string text = state_text(*taken);
    const std::string header = datafiles::journal_header(text);
    if (relock() && datafiles::mark_checkpoint(path, header, since_)) {
      saving.unlock();
      auto temporary = datafiles::write_temporary(path, text);
      const bool current = relock();
      if (temporary && !current) platform::remove_file_quietly(*temporary);
      auto ended = temporary && current
                       ? datafiles::end_checkpoint(path, *temporary, header, since_)
                       : std::unexpected(std::string());
      if (ended) {
        replaced = std::move(*ended);
        file_bytes_ = text.size();
        journal_bytes_ = 0;
        for (const std::string& line : since_) journal_bytes_ += line.size() + 1;
        changed_ = !since_.empty();
      }
    }
  }
  folding_ = false;
  since_.clear();
  return replaced;
}

void fold_polka_journal(Shelf& shelf, std::int64_t now) {
  // Let go after the lock: freeing the replaced files' space takes milliseconds.
  datafiles::Replaced replaced;
  std::unique_lock saving(shelf.save_lock);
  replaced = shelf.journal.fold(saving, shelf.data_dir, shelf.saved, now);
}

void TurnLock::lock() {
  std::unique_lock guard(lock_);
  const std::uint64_t mine = next_++;
  turn_.wait(guard, [&] { return serving_ == mine; });
}

void TurnLock::unlock() {
  {
    std::lock_guard guard(lock_);
    ++serving_;
  }
  turn_.notify_all();
}

void close_polka_journal(Shelf& shelf) {
  std::lock_guard saving(shelf.save_lock);
  if (shelf.journal.changed()) (void)shelf.journal.checkpoint(shelf.data_dir, shelf.saved);
}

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
  auto stored = read_stored_state(data_dir);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->value).value_or(Saved{});
}

std::expected<std::unique_ptr<Shelf>, std::string> load_polka_settings(
    const std::filesystem::path& data_dir, const Config& defaults) {
  auto file = datafiles::read_json_file<Config>(
      data_dir / kSettingsFile,
      [&](const json::Value& value) { return read_config(value, defaults, json::Source::text); });
  if (!file) return std::unexpected(file.error());
  const Config config = file->value_or(defaults);
  if (!valid_poll_seconds(config.poll_seconds)) return std::unexpected(kPollSentence);
  auto saved = read_stored_state(data_dir);
  if (!saved) return std::unexpected(saved.error());
  auto shelf = std::make_unique<Shelf>();
  shelf->data_dir = data_dir;
  shelf->config = config;
  // The journal is written over below: one whose records were not all applied is kept first.
  if (saved->unapplied > 0) {
    auto kept = datafiles::keep_journal_aside(data_dir / kPolkaStateFile);
    if (!kept) return std::unexpected(kept.error());
    shelf->kept_journal = std::move(*kept);
  }
  // The start folds the journal into the file. With no file there is nothing to fold, and the
  // first change writes the whole state; with nothing in the journal the file stays as it is.
  if (saved->value) {
    shelf->saved = std::move(*saved->value);
    if (saved->at_checkpoint) {
      shelf->journal.resume(saved->file_bytes);
    } else if (auto written = shelf->journal.checkpoint(data_dir, shelf->saved); !written) {
      return std::unexpected(written.error());
    }
  }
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
