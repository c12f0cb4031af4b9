// The shelf watch in the worker with a mocked browser: one pinned watch tab, reloads at the
// desktop's interval, alerts as notifications, the watch tab's messages passed on with their
// sender checked, and the reload after the program wrote a new extension.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { startWorker, OZON, ID, TOKEN } = require("./fake_browser.js");

const WATCH = OZON + "/outbound/selection?ozon_polka_watch=1";
const NOW = 1_800_000_000_000;

function view({ enabled = true, poll = 60, alert = null } = {}) {
  return { config: { enabled, poll_seconds: poll }, message: "", active_count: 0, latest_alert: alert };
}

// A worker whose bridge answers GET "/v1/polka" with `shown()` and records every other call.
function watch({ shown = () => view(), ...options } = {}) {
  const posts = [];
  const worker = startWorker({
    stored: { token: TOKEN },
    bridge: (p, init) => {
      if (p === "/v1/polka") return { status: 200, body: shown() };
      posts.push({ path: p, body: JSON.parse(init.body), auth: init.headers.Authorization });
      return { status: 200, body: { accepted: true } };
    },
    ...options,
  });
  return { ...worker, posts };
}

// Every answer of the mocked browser is a resolved promise: one turn runs them all.
const settle = () => new Promise((resolve) => setImmediate(resolve));
const tabAt = (id, url, extra = {}) => ({ id, url, windowId: 1, status: "complete", pinned: false, ...extra });

test("the watch tab stays single: the remembered tab, else the first marked one", async () => {
  const cases = [
    { remembered: 2, kept: 2, closed: [1] },
    { remembered: undefined, kept: 1, closed: [2] },
    { remembered: 9, kept: 1, closed: [2] }, // the remembered tab no longer exists
  ];
  for (const { remembered, kept, closed } of cases) {
    const tabs = [tabAt(1, WATCH), tabAt(2, WATCH.replace("selection", "selection/")), tabAt(3, OZON + "/outbound")];
    const { polka, record, sessionStorage } = watch({ tabs });
    if (remembered !== undefined) sessionStorage.polkaWatchTab = remembered;
    await polka.tick();
    assert.deepEqual(record.removed, closed, JSON.stringify({ remembered }));
    assert.deepEqual(tabs.map((t) => t.id), [kept, 3]);
    assert.equal(tabs[0].pinned, true);
    assert.equal(tabs[0].autoDiscardable, false);
    assert.equal(tabs[0].active, undefined, "a tick does not bring it to the front");
    assert.equal(sessionStorage.polkaWatchTab, kept);
    assert.equal(record.created.length, 0);
  }
});

test("a watch tab on Ozon's login page is left there; the unmarked selection page is marked", async () => {
  const login = OZON + "/login?return=%2Foutbound%2Fselection";
  const tabs = [tabAt(5, login)];
  const { polka, record, sessionStorage } = watch({ tabs });
  sessionStorage.polkaWatchTab = 5;
  await polka.tick();
  await polka.tick();
  assert.equal(tabs[0].url, login);
  assert.equal(tabs[0].pinned, true);
  assert.equal(record.created.length, 0);
  assert.deepEqual(record.messages, [], "only a marked tab is asked to scan");

  tabs[0].url = OZON + "/outbound/selection";
  await polka.tick();
  assert.equal(tabs[0].url, WATCH);
  // Forced (the notification or the popup), the tab goes back to the watch page and to the front.
  tabs[0].url = login;
  await polka.open();
  assert.equal(tabs[0].url, WATCH);
  assert.equal(tabs[0].active, true);
  assert.deepEqual(record.focused, [1]);
});

test("a closed watch tab is reopened at once, but not when its window closed", async () => {
  const tabs = [];
  const { polka, record, fire } = watch({ tabs });
  await polka.tick();
  assert.equal(record.created.length, 1);
  assert.deepEqual(record.created[0], { id: 100, windowId: 1, status: "loading", url: WATCH, pinned: true, active: false });
  assert.equal(tabs[0].autoDiscardable, false);

  tabs.splice(0, 1);
  fire("removed", 100, { isWindowClosing: true, windowId: 1 });
  await settle();
  assert.equal(record.created.length, 1);
  fire("removed", 100, { isWindowClosing: false, windowId: 1 });
  await settle();
  assert.equal(record.created.length, 2);
  assert.equal(tabs.length, 1);
});

test("without a normal window nothing opens unless asked for; with the watch off nothing at all", async () => {
  const shut = watch({ windows: [{ id: 4, type: "popup" }] });
  await shut.polka.tick();
  assert.equal(shut.record.created.length, 0);
  await shut.polka.open();
  assert.equal(shut.record.created.length, 1);
  assert.equal(shut.record.created[0].active, true);

  const tabs = [tabAt(1, WATCH), tabAt(2, WATCH)];
  const off = watch({ tabs, shown: () => view({ enabled: false }) });
  await off.polka.tick();
  await off.polka.open();
  assert.deepEqual([off.record.created.length, off.record.removed.length, tabs[0].pinned], [0, 0, false]);
});

test("alerts: a notification only for a new id younger than 120 s, silent, urgent ones first", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW });
  let alert = null;
  const { polka, record, storage } = watch({ shown: () => view({ alert }) });
  const at = (msAgo) => Math.floor((NOW - msAgo) / 1000);
  const steps = [
    [{ id: "a1", at: at(5000), title: "Новый товар", message: "Полка-3", urgent: false }, 1],
    [{ id: "a1", at: at(5000), title: "Новый товар", message: "Полка-3", urgent: false }, null],
    [{ id: "a2", at: at(119000), title: "Срочно", message: "Полка-4", urgent: true }, 2],
    [{ id: "a3", at: at(121000), title: "Старое", message: "Полка-5", urgent: true }, null],
  ];
  for (const [shown, priority] of steps) {
    alert = shown;
    const before = record.notifications.length;
    await polka.tick();
    assert.equal(storage.polkaLastAlert, shown.id);
    if (priority === null) {
      assert.equal(record.notifications.length, before, shown.id);
      continue;
    }
    assert.deepEqual(record.notifications.at(-1), {
      id: "kavitel-polka", type: "basic", iconUrl: "icons/128.png", title: shown.title,
      message: shown.message, priority, silent: true, buttons: [{ title: "Открыть Ozon Полку" }],
    });
  }
  assert.equal(record.notifications.length, 2);
});

test("the watch tab reloads after the poll interval, never while it speaks or loads", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW });
  const tabs = [];
  let answer = { ok: true, speaking: false };
  const { polka, record } = watch({ tabs, scan: () => answer });
  await polka.tick(); // opens the tab: its creation counts as a reload
  tabs[0].status = "complete";
  const later = async (ms) => {
    t.mock.timers.tick(ms);
    await polka.tick();
  };
  await later(30000);
  assert.deepEqual(record.reloaded, []);
  assert.equal(JSON.stringify(record.messages.at(-1)), '{"id":100,"message":{"type":"polka-scan"}}');
  answer = { ok: true, speaking: true };
  await later(30000);
  assert.deepEqual(record.reloaded, [], "not while speaking");
  answer = undefined; // no answer counts as not speaking
  tabs[0].status = "loading";
  await later(1000);
  assert.deepEqual(record.reloaded, [], "not while loading");
  tabs[0].status = "complete";
  await later(1000);
  assert.deepEqual(record.reloaded, [100]);
  await later(59000);
  assert.deepEqual(record.reloaded, [100]);
  await later(1000);
  assert.deepEqual(record.reloaded, [100, 100]);
});

test("page messages pass only from the watch tab's top frame", async () => {
  const { send, posts } = watch();
  const from = (url, frameId = 0, tabUrl = url) => ({ id: ID, url, frameId, tab: { id: 3, url: tabUrl } });
  const data = { ready: false, pvz: "", totalRows: 0, pendingRows: 0, diagnostic: "", items: [] };
  const refusals = [
    ["polka-snapshot", "Наблюдение доступно только отдельной вкладке Ozon Полки."],
    ["polka-voice-next", "Озвучка доступна только вкладке наблюдения."],
    ["polka-voice-result", "Некорректный источник озвучки."],
  ];
  for (const [type, error] of refusals) {
    for (const sender of [from(OZON + "/outbound/selection"), from(WATCH, 1),
      from(OZON + "/outbound/selection?ozon_polka_watch=2"), from(OZON + "/outbound/selection/x?ozon_polka_watch=1")]) {
      assert.deepEqual(await send({ type, data }, sender), { ok: false, error }, JSON.stringify(sender));
    }
  }
  assert.deepEqual(posts, []);
  assert.deepEqual(await send({ type: "polka-snapshot", data }, from(WATCH)), { ok: true, accepted: true });
  assert.equal((await send({ type: "polka-voice-next" }, from(OZON + "/x", 0, WATCH))).ok, true);
  await send({ type: "polka-voice-result", data: { id: "p", ok: true } }, from(WATCH + "#x"));
  assert.deepEqual(posts, [
    { path: "/v1/polka/snapshot", body: data, auth: "Bearer " + TOKEN },
    { path: "/v1/polka/voice/next", body: {}, auth: "Bearer " + TOKEN },
    { path: "/v1/polka/voice/result", body: { id: "p", ok: true }, auth: "Bearer " + TOKEN },
  ]);
});

test("a new manifest version in the folder reloads the extension; the same one does not", async () => {
  for (const [diskVersion, reloads] of [[process.env.KAVITEL_VERSION, 0], [process.env.KAVITEL_NEXT_VERSION, 1]]) {
    const { polka, record } = watch({ diskVersion });
    await polka.tick();
    assert.equal(record.extensionReloads, reloads, diskVersion);
  }
});

test("the shelf view: a 401 leads to one forced connection and one repeat", async () => {
  const fresh = "b".repeat(64);
  let reads = 0;
  const { send, record } = startWorker({
    stored: { token: TOKEN },
    native: () => ({ token: fresh }),
    bridge: (p, init) => {
      reads += 1;
      return init.headers.Authorization === "Bearer " + fresh
        ? { status: 200, body: view() }
        : { status: 401, body: { error: "Нужна повторная привязка." } };
    },
  });
  const answer = await send({ type: "polka-status" });
  assert.deepEqual([answer.ok, answer.polka.config.enabled, record.native, reads], [true, true, 1, 2]);
});

test("start sets the 30 s alarm once and ticks; the alarm ticks; without session storage the tab is kept in memory", async () => {
  const tabs = [];
  const { polka, record, fire } = watch({ tabs, session: false });
  await polka.start();
  await polka.start();
  assert.deepEqual(record.alarms, [{ name: "kavitel-polka-watch", periodInMinutes: 0.5 }]);
  assert.equal(record.created.length, 1);
  tabs[0].pinned = false;
  fire("alarm", { name: "kavitel-polka-watch" });
  await settle();
  assert.equal(record.created.length, 1, "the remembered tab is kept");
  assert.equal(tabs[0].pinned, true);
});
