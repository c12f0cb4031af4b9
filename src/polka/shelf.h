// The Ozon shelf assistant's records, its part of the application state, and its status view.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "datafiles/datafiles.h"
#include "json/json.h"
#include "json/record.h"

namespace polka {

enum class VoiceSource { ozon, windows };
enum class Browser { chrome, edge, yandex };

struct Config {
  bool enabled = true;
  bool voice = true;
  VoiceSource voice_source = VoiceSource::ozon;
  std::uint32_t poll_seconds = 30;
  Browser browser = Browser::chrome;
  bool launch_browser = true;
  bool operator==(const Config&) const = default;
};

// One row of the shelf table as the extension reports it (camelCase keys in JSON).
struct Item {
  std::string id;
  std::string status;
  std::string name;
  std::string shelf;
  std::optional<std::int64_t> remaining_seconds;  // "remainingSeconds"
  bool operator==(const Item&) const = default;
};

// One reading of the shelf table on the Ozon outbound-selection page (camelCase keys in JSON).
struct PageSnapshot {
  bool ready = false;
  std::string pvz;
  std::uint64_t total_rows = 0;       // "totalRows"
  std::uint64_t pending_rows = 0;     // "pendingRows"
  std::uint64_t incomplete_rows = 0;  // "incompleteRows"
  std::string diagnostic;
  std::vector<Item> items;
  bool operator==(const PageSnapshot&) const = default;
};

// The extension's report on one voice prompt it was handed.
struct VoiceResult {
  std::string id;
  bool ok = false;
  bool operator==(const VoiceResult&) const = default;
};

struct Observation {
  Item item;
  std::string pvz;
  std::int64_t detected_at = 0;
  std::int64_t last_seen = 0;
  std::optional<std::int64_t> expires_at;
  bool active = false;
  std::int64_t last_alert_at = 0;
  bool urgent_sent = false;
  std::int64_t missing_since = 0;
  bool operator==(const Observation&) const = default;
};

struct Alert {
  std::string id;
  std::int64_t at = 0;
  std::string title;
  std::string message;
  std::string speech;
  bool urgent = false;
  bool operator==(const Alert&) const = default;
};

// The persisted shelf state, "polka-state.json". Observations are keyed by the compact JSON
// text ["<pvz>","<item id>"].
struct Saved {
  std::map<std::string, Observation> observations;
  std::int64_t last_ready = 0;
  std::int64_t last_checked = 0;
  std::string pvz;
  std::optional<Alert> latest_alert;
  std::string diagnostic;
  bool operator==(const Saved&) const = default;
};

// A lock taken in the order it was asked for: a fold lets it go between shares of its copy of
// the state, and a plain mutex would let the fold take it straight back past a waiting reading.
class TurnLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// How the state reaches "polka-state.json": a change is one record appended to the journal
// beside it ("polka-state.journal", see datafiles): the state's own fields and the observations
// it set or removed. The file is rewritten whole only at checkpoints: at a start that finds
// changes in the journal, once the journal has grown, at a quiet moment and at exit.
class StateJournal {
 public:
  // Writes the whole state and starts the journal anew.
  std::expected<void, std::string> checkpoint(const std::filesystem::path& data_dir,
                                              const Saved& saved);
  // Takes over the state read from a file of `file_bytes` whose journal stands at a checkpoint,
  // as if `checkpoint` had just written it.
  void resume(std::size_t file_bytes);

  // Records a change made at `now`: the state's own fields and the observations at `keys`,
  // those no longer in `saved` as removed. The whole state is written instead while the file
  // and journal do not hold it as recorded (no checkpoint yet, or a write failed), and when the
  // journal has grown far beyond its due size.
  std::expected<void, std::string> record(const std::filesystem::path& data_dir, const Saved& saved,
                                          const std::set<std::string>& keys, std::int64_t now);

  // The watcher's checkpoint, when one is due at `now` (the journal has grown, or changes wait
  // and none came for a while). Called with `saving` (the shelf's save lock) held, which it
  // lets go between shares of its copy of the state and while the text is made and written:
  // changes are recorded meanwhile, and again after a mark in the journal, so that they follow
  // the new file too. Gives the files it replaced, to be let go after the lock.
  datafiles::Replaced fold(std::unique_lock<TurnLock>& saving,
                           const std::filesystem::path& data_dir, const Saved& saved,
                           std::int64_t now);

  // Whether changes wait that the file alone does not hold.
  bool changed() const { return changed_; }

 private:
  std::size_t due_size() const;
  bool due(std::int64_t now) const;

  std::size_t journal_bytes_ = 0;
  std::size_t file_bytes_ = 0;
  std::int64_t last_change_ = 0;
  bool followed_ = false;  // the file and journal hold the state as recorded
  bool changed_ = false;
  bool folding_ = false;
  std::vector<std::string> since_;  // the records made since a fold took the state
  std::uint64_t checkpoints_ = 0;   // a fold that sees another checkpoint made meanwhile stops
};

// The observations in the order they were last seen, waiting ones apart from finished ones, and
// the waiting ones of each pickup point: pruning takes observations from the front as they age,
// and a whole page looks for vanished orders among its own, instead of walking them all at every
// reading. The intake, the only part that changes whether an observation waits, when it was seen
// or which exist, keeps it in step with the observations.
class SeenIndex {
 public:
  struct Entry {
    std::int64_t last_seen = 0;
    std::string key;
    auto operator<=>(const Entry&) const = default;
  };

  // Indexes `observations` afresh when it does not count as many: they were set otherwise
  // (read at start; tests set them directly).
  void follow(const std::map<std::string, Observation>& observations);
  // Puts the observation at `key` where it now belongs; without one, the key leaves the index.
  void place(const std::string& key, const Observation* observation);
  // The least recently seen of the waiting or of the finished orders.
  std::optional<Entry> oldest(bool waiting) const;
  std::size_t waiting() const { return waiting_.size(); }
  // The keys of the orders waiting at the pickup point `pvz`.
  const std::set<std::string>& waiting_at(const std::string& pvz) const;

 private:
  struct Place {
    bool waiting = false;
    std::int64_t last_seen = 0;
    std::string pvz;
  };
  std::unordered_map<std::string, Place> places_;
  std::set<Entry> waiting_;
  std::set<Entry> finished_;
  std::unordered_map<std::string, std::set<std::string>> waiting_at_;
};

// An alert waiting for the Ozon page voice.
struct PendingPrompt {
  std::string id;
  std::string title;
  std::string message;
  std::string speech;
  std::int64_t at = 0;
  bool urgent = false;
  std::int64_t deadline = 0;
  bool handed_out = false;
};

// The shelf assistant's part of the application state.
struct Shelf {
  std::filesystem::path data_dir;
  // Held for the whole of one change of `saved` and its writing, and for a checkpoint; taken
  // before `lock`. `saved` changes only under both, so a holder of this one alone may read it
  // while the status is read, and writes without holding up the status.
  TurnLock save_lock;
  StateJournal journal;  // guarded by `save_lock`
  std::mutex lock;       // guards the eight fields below; never held while taking the main lock
  Config config;
  Saved saved;
  SeenIndex seen;  // changes with `saved`
  // Waiting orders forgotten while waiting ones alone fill their room; shown until there is room.
  std::size_t untracked = 0;
  std::string voice_error;
  std::deque<PendingPrompt> voice_queue;
  bool fallback_speaking = false;
  std::string save_error;  // the watcher's failed state write, until a write succeeds
  // The start's sentence on a journal whose records were not all applied and that was kept
  // aside; the start shows it on the window's error line.
  std::string kept_journal;
  std::mutex speech_lock;  // held for the whole of one spoken prompt
};

struct PolkaItemView {
  std::string name;
  std::string shelf;
  std::string pvz;
  std::optional<std::int64_t> remaining_seconds;
  bool overdue = false;
  bool operator==(const PolkaItemView&) const = default;
};

struct PolkaView {
  Config config;
  std::int64_t last_checked = 0;
  std::string state;
  std::string message;
  std::uint64_t active_count = 0;
  std::vector<PolkaItemView> items;
  std::optional<Alert> latest_alert;
  std::string voice_error;
};

std::string_view to_text(VoiceSource value);
std::string_view to_text(Browser value);
// A `Config` with exactly its six keys; absent keys take `defaults`. No value check here.
std::expected<Config, std::string> read_config(const json::Value& value, const Config& defaults,
                                               json::Source source);
// One `Item`; keys it does not define are skipped.
std::expected<Item, std::string> read_item(const json::Value& value);
// The bodies the extension posts, read strictly: keys they do not define are refused.
std::expected<PageSnapshot, std::string> read_polka_snapshot(std::string_view body);
std::expected<VoiceResult, std::string> read_voice_result(std::string_view body);
bool valid_poll_seconds(std::uint32_t seconds);
// Whether the extension's reading at `seen` still counts at `now`: within three poll intervals
// and half a minute. A reading from the future is not fresh: the clock went back since, and
// how old the reading really is cannot be told.
bool seen_lately(const Config& config, std::int64_t seen, std::int64_t now);
void write_config(json::Writer& out, const Config& config);
void write_alert(json::Writer& out, const Alert& alert);

// Reads "polka-settings.json" (absent keys and a missing file take `defaults`) and
// "polka-state.json" with its journal, and builds the shelf part. The state file is rewritten
// with the journal folded in, unless the two stand as a checkpoint left them (nothing to fold);
// nothing else is written.
std::expected<std::unique_ptr<Shelf>, std::string> load_polka_settings(
    const std::filesystem::path& data_dir, const Config& defaults);

inline constexpr std::string_view kPolkaStateFile = "polka-state.json";

// "polka-state.json" with its journal replayed; the empty state when there is no file.
std::expected<Saved, std::string> read_polka_state(const std::filesystem::path& data_dir);

// The watcher's checkpoint: the journal folded into "polka-state.json" when that is due at
// `now`, page readings taken meanwhile. A failure loses nothing: the file and journal that
// follows it stay as they were, or the new file is in place.
void fold_polka_journal(Shelf& shelf, std::int64_t now);
// The checkpoint at exit: whenever changes wait.
void close_polka_journal(Shelf& shelf);

// The `save_polka` command's store step.
std::expected<void, std::string> save_polka_config(Shelf& shelf, const Config& config);

// Takes in one reading of the shelf page at `now` and records the change in the state's
// journal. A snapshot that fails its checks changes nothing. Gives the write's failure text,
// the change kept.
std::expected<void, std::string> handle_polka_snapshot(Shelf& shelf, const PageSnapshot& snapshot,
                                                       std::int64_t now);
// Waiting orders are what the operator acts on: they have room for as many as one page may list.
// Finished ones make room for them.
inline constexpr std::size_t kMaxWaitingOrders = 100000;

// What pruning forgot: the keys, and how many waiting orders it forgot for want of room.
struct Pruned {
  std::vector<std::string> keys;
  std::size_t waiting = 0;
};
// Forgets observations not seen for 7 days; then, least recently seen first, finished ones
// while more than 10,000 are held, and waiting ones while more than 100,000 wait.
Pruned prune_polka_entries(Saved& saved, SeenIndex& seen, std::int64_t now);

// The shelf status at the current time, built under the shelf lock.
PolkaView polka_status(Shelf& shelf);

// The snapshot member "polka": declaration order.
void write_polka_field(json::Writer& writer, const PolkaView& view);
// The body of GET "/v1/polka": keys in byte order at every level.
json::Value write_polka_status(const PolkaView& view);

}  // namespace polka
