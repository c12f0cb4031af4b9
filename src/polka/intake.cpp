// Readings of the Ozon shelf page become the shelf state's observations.
#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include "json/utf8.h"
#include "polka/shelf.h"
#include "polka/times.h"

namespace polka {
namespace {

constexpr char kBadSnapshot[] = "Некорректные данные Ozon Полки.";
constexpr char kNotReady[] = "Войдите в Турбо ПВЗ и откройте Ozon Полку.";
constexpr std::string_view kDone = "Выполнено";
constexpr std::string_view kWaiting = "Не выполнено";
constexpr std::string_view kShelfPrefix = "Ozon Полка-";
constexpr std::string_view kVoiceTestTitle = "Проверка голоса";

constexpr std::size_t kMaxItems = 500;
constexpr std::uint64_t kMaxRows = 100000;
constexpr std::int64_t kMaxRemaining = 604800;
constexpr std::int64_t kMissingSeconds = 30;
constexpr std::int64_t kKeepSeconds = 604800;
constexpr std::size_t kMaxObservations = 10000;

bool valid_item(const Item& item) {
  return !utf8::is_blank(item.id) && item.id.size() <= 700 && utf8::length(item.name) <= 300 &&
         !utf8::has_control_char(item.name) && utf8::length(item.shelf) <= 80 &&
         (item.status == kDone || item.status == kWaiting) &&
         (!item.remaining_seconds ||
          (*item.remaining_seconds >= 0 && *item.remaining_seconds <= kMaxRemaining));
}

bool valid_snapshot(const PageSnapshot& snapshot) {
  return snapshot.items.size() <= kMaxItems && snapshot.total_rows <= kMaxRows &&
         snapshot.pending_rows <= snapshot.total_rows && utf8::length(snapshot.pvz) <= 80 &&
         snapshot.diagnostic.size() <= 1500 && std::ranges::all_of(snapshot.items, valid_item);
}

// A waiting order on a numbered Ozon shelf with a product name.
bool is_shelf_order(const Item& item) {
  return !utf8::is_blank(item.name) && item.shelf.starts_with(kShelfPrefix) &&
         item.shelf.size() > kShelfPrefix.size() && item.shelf[kShelfPrefix.size()] >= '0' &&
         item.shelf[kShelfPrefix.size()] <= '9';
}

std::string observation_key(std::string_view pvz, std::string_view id) {
  return json::write_compact(json::Array{json::Value(pvz), json::Value(id)});
}

void take_waiting(Saved& saved, const Config& config, const std::string& key, const Item& item,
                  std::string_view pvz, std::int64_t now) {
  std::optional<std::int64_t> deadline;
  if (item.remaining_seconds) deadline = saturating_add(now, *item.remaining_seconds);
  auto found = saved.observations.find(key);
  if (found != saved.observations.end() && found->second.active) {
    Observation& o = found->second;
    // The deadline never moves later while the order stays on the shelf and the page is read
    // poll after poll. A sighting in the future or older than any poll means the clock jumped
    // (or the page was away): a deadline stored then may be off by the jump, so the page's
    // own remaining time counts afresh.
    if (!seen_lately(config, o.last_seen, now)) {
      o.expires_at = deadline;
    } else if (deadline) {
      o.expires_at = o.expires_at ? std::min(*o.expires_at, *deadline) : *deadline;
    }
    o.item = item;
    o.last_seen = now;
    o.missing_since = 0;
    return;
  }
  saved.observations.insert_or_assign(key, Observation{.item = item,
                                                       .pvz = std::string(pvz),
                                                       .detected_at = now,
                                                       .last_seen = now,
                                                       .expires_at = deadline,
                                                       .active = true});
}

void take_item(Saved& saved, const Config& config, const std::string& key, const Item& item,
               std::string_view pvz, std::int64_t now) {
  if (item.status == kDone) {
    auto found = saved.observations.find(key);
    if (found == saved.observations.end()) return;
    found->second.active = false;
    found->second.last_seen = now;
    found->second.missing_since = 0;
  } else if (is_shelf_order(item)) {
    take_waiting(saved, config, key, item, pvz, now);
  }
}

// Active orders of this pickup point that a completely read page no longer lists: the first
// such page starts the count, one 30 s later finishes them. Those the page finished or made
// anew are among the seen ones.
void mark_missing(Saved& saved, const SeenIndex& index, const PageSnapshot& snapshot,
                  const std::unordered_set<std::string>& seen, std::int64_t now,
                  std::set<std::string>& changed) {
  if (snapshot.incomplete_rows != 0 || seen.size() < snapshot.total_rows ||
      saved.observations.empty()) {
    return;
  }
  for (const std::string& key : index.waiting_at(snapshot.pvz)) {
    auto found = saved.observations.find(key);
    if (found == saved.observations.end() || seen.contains(key)) continue;
    Observation& o = found->second;
    if (!o.active || o.pvz != snapshot.pvz) continue;
    const std::int64_t since = o.missing_since;
    restart_if_future(o.missing_since, now);
    if (o.missing_since == 0) {
      o.missing_since = now;
    } else if (saturating_sub(now, o.missing_since) >= kMissingSeconds) {
      o.active = false;
    }
    if (o.missing_since != since || !o.active) changed.insert(key);
  }
}

// Gathers in `changed` the keys of the observations it set or removed.
void take_ready_page(Shelf& shelf, const PageSnapshot& snapshot, std::int64_t now,
                     std::set<std::string>& changed) {
  Saved& saved = shelf.saved;
  saved.last_ready = now;
  saved.pvz = snapshot.pvz;
  saved.diagnostic = snapshot.diagnostic;
  shelf.seen.follow(saved.observations);
  std::unordered_set<std::string> seen;
  for (const Item& item : snapshot.items) {
    std::string key = observation_key(snapshot.pvz, item.id);
    take_item(saved, shelf.config, key, item, snapshot.pvz, now);
    if (saved.observations.contains(key)) changed.insert(key);
    seen.insert(std::move(key));
  }
  mark_missing(saved, shelf.seen, snapshot, seen, now, changed);
  for (const std::string& key : changed) {
    auto found = saved.observations.find(key);
    shelf.seen.place(key, found == saved.observations.end() ? nullptr : &found->second);
  }
  Pruned pruned = prune_polka_entries(saved, shelf.seen, now);
  for (std::string& key : pruned.keys) changed.insert(std::move(key));
  shelf.untracked = shelf.seen.waiting() < kMaxWaitingOrders ? 0 : shelf.untracked + pruned.waiting;
}

// With nothing left on the shelf, queued alerts are stale; a voice test still stands.
void drop_stale_prompts(Shelf& shelf) {
  shelf.seen.follow(shelf.saved.observations);
  if (shelf.seen.waiting() > 0) return;
  std::erase_if(shelf.voice_queue,
                [](const PendingPrompt& prompt) { return prompt.title != kVoiceTestTitle; });
}

}  // namespace

void SeenIndex::follow(const std::map<std::string, Observation>& observations) {
  if (places_.size() == observations.size()) return;
  places_.clear();
  waiting_.clear();
  finished_.clear();
  for (const auto& [key, observation] : observations) place(key, &observation);
}

void SeenIndex::place(const std::string& key, const Observation* observation) {
  auto found = places_.find(key);
  if (found != places_.end() && observation && found->second.waiting == observation->active &&
      found->second.pvz == observation->pvz) {
    // Seen again, as most are at every reading: its entry moves, nothing is made anew.
    Place& was = found->second;
    std::set<Entry>& entries = was.waiting ? waiting_ : finished_;
    if (auto node = entries.extract(Entry{was.last_seen, key})) {
      node.value().last_seen = was.last_seen = observation->last_seen;
      entries.insert(std::move(node));
      return;
    }
  }
  if (found != places_.end()) {
    const Place& was = found->second;
    (was.waiting ? waiting_ : finished_).erase(Entry{was.last_seen, key});
    if (auto at = waiting_at_.find(was.pvz); was.waiting && at != waiting_at_.end()) {
      at->second.erase(key);
      if (at->second.empty()) waiting_at_.erase(at);
    }
    places_.erase(found);
  }
  if (!observation) return;
  places_.emplace(key, Place{observation->active, observation->last_seen, observation->pvz});
  (observation->active ? waiting_ : finished_).insert(Entry{observation->last_seen, key});
  if (observation->active) waiting_at_[observation->pvz].insert(key);
}

const std::set<std::string>& SeenIndex::waiting_at(const std::string& pvz) const {
  static const std::set<std::string> none;
  auto found = waiting_at_.find(pvz);
  return found == waiting_at_.end() ? none : found->second;
}

std::optional<SeenIndex::Entry> SeenIndex::oldest(bool waiting) const {
  const std::set<Entry>& entries = waiting ? waiting_ : finished_;
  if (entries.empty()) return std::nullopt;
  return *entries.begin();
}

Pruned prune_polka_entries(Saved& saved, SeenIndex& seen, std::int64_t now) {
  seen.follow(saved.observations);
  Pruned pruned;
  auto forget = [&](const SeenIndex::Entry& entry) {
    saved.observations.erase(entry.key);
    seen.place(entry.key, nullptr);
    pruned.keys.push_back(entry.key);
  };
  for (const bool waiting : {false, true}) {
    for (auto o = seen.oldest(waiting); o && saturating_sub(now, o->last_seen) >= kKeepSeconds;
         o = seen.oldest(waiting)) {
      forget(*o);
    }
  }
  for (auto o = seen.oldest(false); o && saved.observations.size() > kMaxObservations;
       o = seen.oldest(false)) {
    forget(*o);
  }
  for (; seen.waiting() > kMaxWaitingOrders; ++pruned.waiting) forget(*seen.oldest(true));
  return pruned;
}

std::expected<void, std::string> handle_polka_snapshot(Shelf& shelf, const PageSnapshot& snapshot,
                                                       std::int64_t now) {
  if (!valid_snapshot(snapshot)) return std::unexpected(kBadSnapshot);
  std::lock_guard saving(shelf.save_lock);
  std::set<std::string> changed;
  std::filesystem::path data_dir;
  {
    std::lock_guard lock(shelf.lock);
    Saved& saved = shelf.saved;
    saved.last_checked = now;
    if (snapshot.ready && !utf8::is_blank(snapshot.pvz)) {
      take_ready_page(shelf, snapshot, now, changed);
    } else {
      saved.diagnostic = snapshot.diagnostic.empty() ? kNotReady : snapshot.diagnostic;
    }
    drop_stale_prompts(shelf);
    data_dir = shelf.data_dir;
  }
  // Only this thread changes the state while the save lock is held: it is read without the
  // other lock, which the status takes meanwhile.
  return shelf.journal.record(data_dir, shelf.saved, changed, now);
}

}  // namespace polka
