// The shelf status shown in the window and served to the extension.
#include <algorithm>

#include "platform/clock.h"
#include "polka/shelf.h"
#include "polka/times.h"

namespace polka {
namespace {

// The cap limits only the list of items; active_count is taken before it and still tells how many
// are active.
constexpr std::size_t kMaxItems = 100;

// Sets state and message together, and the first case that matches wins. The order matters: a
// switched-off shelf reads "disabled" however old its data is, and a saved diagnostic shows only
// while the last ready time is recent, so a stale one gives way to the hint about the login and
// the tab.
void decide_state(const Shelf& shelf, std::int64_t now, PolkaView& view) {
  const Saved& saved = shelf.saved;
  if (!shelf.config.enabled) {
    view.state = "disabled";
    view.message = "Наблюдение выключено";
  } else if (saved.last_checked == 0) {
    view.state = "waiting";
    view.message = "Ожидаем расширение. Откройте браузер с Турбо ПВЗ.";
  } else if (saved.last_ready == 0 || !seen_lately(shelf.config, saved.last_ready, now)) {
    view.state = "waiting";
    view.message = "Нет свежих данных. Проверьте вход в Ozon и вкладку наблюдения.";
  } else if (!saved.diagnostic.empty()) {
    view.state = "loading";
    view.message = saved.diagnostic;
  } else {
    view.state = "watching";
    view.message = "Следим за товарами автоматически";
  }
}

// The shelf's problem of the moment, the most serious first: alerts not saved, then waiting
// orders no longer tracked, then how the last prompt was spoken.
std::string shelf_problem(const Shelf& shelf) {
  if (!shelf.save_error.empty()) return shelf.save_error;
  if (shelf.untracked > 0) {
    // Ties the figure written out in the message to the constant: raising the limit stops the
    // build here until the text is brought into line.
    static_assert(kMaxWaitingOrders == 100000);
    return "Ожидающих заказов на Ozon Полке стало больше 100 000: перестали отслеживаться те, "
           "что дольше всех не появлялись на странице (всего " +
           std::to_string(shelf.untracked) + ").";
  }
  return shelf.voice_error;
}

// An observation without a deadline keeps remaining_seconds empty and overdue false, so a reader
// can tell "no deadline" from "no time left".
PolkaItemView item_view(const Observation& o, std::int64_t now) {
  PolkaItemView item{o.item.name, o.item.shelf, o.pvz, std::nullopt, false};
  if (o.expires_at) {
    // Time left never goes below zero: with a deadline of 1000 and now 1060 the difference of -60
    // becomes 0 and overdue is true. At exactly 1000 both already hold.
    item.remaining_seconds = std::max<std::int64_t>(saturating_sub(*o.expires_at, now), 0);
    item.overdue = now >= *o.expires_at;
  }
  return item;
}

void write_item(json::Writer& out, const PolkaItemView& item) {
  out.begin_object();
  out.key("name");
  out.value(item.name);
  out.key("shelf");
  out.value(item.shelf);
  out.key("pvz");
  out.value(item.pvz);
  out.key("remaining_seconds");
  if (item.remaining_seconds) {
    out.value(*item.remaining_seconds);
  } else {
    out.null();
  }
  out.key("overdue");
  out.value(item.overdue);
  out.end_object();
}

}  // namespace

// The window is three poll intervals plus 30 seconds: polling every 10 seconds, an age of 60 still
// counts and 61 does not. A time later than now gives a negative age and is refused. The product
// is worked out in 64 bits.
bool seen_lately(const Config& config, std::int64_t seen, std::int64_t now) {
  const std::int64_t age = saturating_sub(now, seen);
  return age >= 0 && age <= 3 * static_cast<std::int64_t>(config.poll_seconds) + 30;
}

PolkaView polka_status(Shelf& shelf) {
  std::lock_guard lock(shelf.lock);
  const std::int64_t now = platform::unix_now();
  PolkaView view;
  decide_state(shelf, now, view);
  // Pointers into the stored observations spare copying them for the sort; they hold because the
  // lock is kept until the view has its own items.
  std::vector<const Observation*> active;
  for (const auto& [key, observation] : shelf.saved.observations) {
    if (observation.active) active.push_back(&observation);
  }
  view.active_count = active.size();
  // Soonest deadline first; no deadline after all others.
  std::stable_sort(active.begin(), active.end(), [](const Observation* a, const Observation* b) {
    // Two observations without deadlines must compare as equal, hence false for both orders; the
    // stable sort then leaves them in the order of the map.
    if (!a->expires_at || !b->expires_at) return a->expires_at.has_value() && !b->expires_at;
    return *a->expires_at < *b->expires_at;
  });
  // Cutting after the sort drops the latest deadlines and those without one, never the pressing
  // ones.
  active.resize(std::min(active.size(), kMaxItems));
  for (const Observation* observation : active) view.items.push_back(item_view(*observation, now));
  view.config = shelf.config;
  view.last_checked = shelf.saved.last_checked;
  view.latest_alert = shelf.saved.latest_alert;
  // Despite its name, this field also carries failed saves and untracked orders, since the view
  // has one place for problems.
  view.voice_error = shelf_problem(shelf);
  return view;
}

namespace {

// The view as an object, members in declaration order.
void write_view(json::Writer& out, const PolkaView& view) {
  out.begin_object();
  out.key("config");
  write_config(out, view.config);
  out.key("last_checked");
  out.value(view.last_checked);
  out.key("state");
  out.value(view.state);
  out.key("message");
  out.value(view.message);
  out.key("active_count");
  out.value(view.active_count);
  out.key("items");
  out.begin_array();
  for (const auto& item : view.items) write_item(out, item);
  out.end_array();
  out.key("latest_alert");
  if (view.latest_alert) {
    write_alert(out, *view.latest_alert);
  } else {
    out.null();
  }
  out.key("voice_error");
  out.value(view.voice_error);
  out.end_object();
}

}  // namespace

// Writes a key and its value but no braces, so the caller must already have an object open.
// Members keep declaration order here, unlike in write_polka_status.
void write_polka_field(json::Writer& out, const PolkaView& view) {
  out.key("polka");
  write_view(out, view);
}

json::Value write_polka_status(const PolkaView& view) {
  json::Writer out(false);
  write_view(out, view);
  // Our own output always parses; `normalized` puts every level's keys in byte order.
  return json::parse(out.text()).value_or(json::Value()).normalized();
}

}  // namespace polka
