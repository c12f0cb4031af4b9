// The shelf status and its two written forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/clock.h"
#include "polka/shelf.h"

namespace {

// Turns shelves filled in memory into status views and checks the views and their written forms.
// Two tests set the config and saved state directly, call polka_status and compare the state,
// message, counts and items. The last one writes a single view both as a field of a larger object
// and as a value of its own, then compares the two. polka_status takes no time argument, so the
// tests build their times around unix_now.
polka::Observation active_until(std::optional<std::int64_t> expires_at) {
  polka::Observation o;
  o.item.name = "n";
  o.active = true;
  o.expires_at = expires_at;
  return o;
}

TEST(PolkaStatus, StateAndMessage) {
  const std::int64_t now = platform::unix_now();
  struct Case {
    const char* name;
    bool enabled;
    std::int64_t last_checked;
    std::int64_t last_ready;
    std::string diagnostic;
    std::string state;
    std::string message;
  };
  // With the default poll interval of 30 s, readings 120 s old still count as fresh and 121 s old
  // do not. A reading from the future counts as stale too, and being switched off wins over fresh
  // data.
  const Case cases[] = {
      {"off", false, now, now, "", "disabled", "Наблюдение выключено"},
      {"never", true, 0, 0, "", "waiting", "Ожидаем расширение. Откройте браузер с Турбо ПВЗ."},
      {"120 s old", true, now, now - 120, "", "watching", "Следим за товарами автоматически"},
      {"121 s old", true, now, now - 121, "", "waiting",
       "Нет свежих данных. Проверьте вход в Ozon и вкладку наблюдения."},
      {"far past", true, now, std::numeric_limits<std::int64_t>::min(), "", "waiting",
       "Нет свежих данных. Проверьте вход в Ozon и вкладку наблюдения."},
      {"an hour ahead: the clock went back", true, now, now + 3600, "", "waiting",
       "Нет свежих данных. Проверьте вход в Ozon и вкладку наблюдения."},
      {"hint", true, now, now, "Часть строк ещё загружается", "loading",
       "Часть строк ещё загружается"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    polka::Shelf shelf;
    shelf.config.enabled = c.enabled;
    shelf.saved.last_checked = c.last_checked;
    shelf.saved.last_ready = c.last_ready;
    shelf.saved.diagnostic = c.diagnostic;
    const auto view = polka::polka_status(shelf);
    EXPECT_EQ(view.state, c.state);
    EXPECT_EQ(view.message, c.message);
  }
}

TEST(PolkaStatus, ItemsSoonestFirstAtMostHundred) {
  const std::int64_t now = platform::unix_now();
  polka::Shelf shelf;
  shelf.saved.observations["none"] = active_until(std::nullopt);
  shelf.saved.observations["soon"] = active_until(now + 30);
  shelf.saved.observations["past"] = active_until(now - 10);
  // The smallest 64-bit time: subtracting the current time from it would overflow, yet it must
  // come out as overdue with 0 seconds left.
  shelf.saved.observations["far past"] = active_until(std::numeric_limits<std::int64_t>::min());
  shelf.saved.observations["inactive"] = polka::Observation{};
  auto view = polka::polka_status(shelf);
  ASSERT_EQ(view.active_count, 4u);
  ASSERT_EQ(view.items.size(), 4u);
  // Both past deadlines give the same view, since remaining time stops at 0 instead of going
  // negative.
  EXPECT_EQ(view.items[0], (polka::PolkaItemView{"n", "", "", 0, true}));
  EXPECT_EQ(view.items[1], (polka::PolkaItemView{"n", "", "", 0, true}));
  EXPECT_EQ(view.items[2].overdue, false);
  // The clock may tick between reading `now` and building the view, so 29 passes as well as 30.
  EXPECT_NEAR(static_cast<double>(*view.items[2].remaining_seconds), 30, 1);
  EXPECT_EQ(view.items[3], (polka::PolkaItemView{"n", "", "", std::nullopt, false}));

  // The keys "0" to "149" are new, so 4 + 150 = 154 orders are active; the list is cut at 100 but
  // the count is not.
  for (int i = 0; i < 150; ++i) shelf.saved.observations[std::to_string(i)] = active_until(now + i);
  view = polka::polka_status(shelf);
  EXPECT_EQ(view.active_count, 154u);
  EXPECT_EQ(view.items.size(), 100u);
}

TEST(PolkaStatus, BothFormsHoldTheSameValues) {
  polka::Shelf shelf;
  shelf.voice_error = "";
  auto view = polka::polka_status(shelf);
  json::Writer out(false);
  out.begin_object();
  polka::write_polka_field(out, view);
  out.end_object();
  auto field = json::parse(out.text());
  ASSERT_TRUE(field);
  const json::Value& snapshot = *field->find("polka");
  std::vector<std::string> keys;
  // Keys are gathered in the order they were written, which the streamed form fixes by itself.
  for (const auto& m : snapshot.as_object()) keys.push_back(m.key);
  EXPECT_THAT(keys, testing::ElementsAre("config", "last_checked", "state", "message",
                                         "active_count", "items", "latest_alert", "voice_error"));
  EXPECT_TRUE(snapshot.find("latest_alert")->is_null());
  EXPECT_EQ(snapshot.find("voice_error")->as_string(), "");

  const json::Value body = polka::write_polka_status(view);
  EXPECT_EQ(
      json::write_compact(body),
      "{\"active_count\":0,\"config\":{\"browser\":\"chrome\",\"enabled\":true,"
      "\"launch_browser\":true,\"poll_seconds\":30,\"voice\":true,\"voice_source\":\"ozon\"},"
      "\"items\":[],\"last_checked\":0,\"latest_alert\":null,\"message\":\"Ожидаем "
      "расширение. Откройте браузер с Турбо ПВЗ.\",\"state\":\"waiting\",\"voice_error\":\"\"}");
  // The value form has its keys sorted, so the streamed one is normalized before the two can be
  // equal.
  EXPECT_EQ(body, snapshot.normalized());
}

}  // namespace
