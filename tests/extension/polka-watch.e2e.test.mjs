// The shelf watch as the operator meets it: the running program with the shelf assistant on,
// Chromium with the extension it wrote, and the stand-in Ozon site's shelf page. The worker's
// ticks are driven by calling `KavitelPolka.tick()` in it rather than waiting for its alarm.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startSite } from "../e2e/fixtures/server.mjs";
import { PVZ } from "../e2e/fixtures/pages/polka.mjs";
import { browser, data, programReady, until } from "./browser.mjs";

const WATCH = "http://127.0.0.1:27480/outbound/selection?ozon_polka_watch=1";
const NEW_ITEM = "Новый товар на Ozon Полке. Подготовьте его к отправке.";
const OZON_SILENT = "Голос Ozon сейчас недоступен. Используем голос Windows.";
const SPOKEN = path.join(process.env.KAVITEL_WORK, "spoken.txt");
let site;

before(async () => {
  site = await startSite();
  await programReady();
});
after(() => site?.close());

async function setState(state) {
  const response = await fetch(site.base + "/__polka/state", { method: "POST", body: JSON.stringify(state) });
  assert.equal(response.status, 200);
}
const setRows = (rows) => setState({ rows });
// The phrases the shelf page's Ozon voice played, as the page reported them.
const played = async () => (await fetch(site.base + "/__polka/played")).json();

// The program's shelf view (GET "/v1/polka"), read by the worker with its own token.
const view = (worker) => worker.evaluate(() => KavitelPolka.status());
const tick = (worker) => worker.evaluate(() => KavitelPolka.tick().then(() => null));
const siteTabs = (worker) => worker.evaluate(async () => (await chrome.tabs.query({}))
  .filter((tab) => tab.url && tab.url.startsWith("http://127.0.0.1:27480/"))
  .map(({ id, url, pinned, autoDiscardable }) => ({ id, url, pinned, autoDiscardable })));
const watchTabs = async (worker) => (await siteTabs(worker))
  .filter((tab) => tab.url.includes("ozon_polka_watch=1"))
  .map(({ id, pinned, autoDiscardable }) => ({ id, pinned, autoDiscardable }));
const notified = (worker) => worker.evaluate(async () => Object.keys(await chrome.notifications.getAll()));
// What the program's system voice said, one line each.
const spoken = () => (fs.existsSync(SPOKEN) ? fs.readFileSync(SPOKEN, "utf8").split("\n").filter(Boolean) : []);
const shelves = (shown) => shown.items.map((item) => item.shelf).sort();
// The shelf state as the program keeps it: "polka-state.json" with its journal's records
// replayed. Each record, behind its checksum and a space, holds the state's own fields under
// "set" with the orders it set, and the keys of those it removed under "drop". The journal's
// first line and a fold's marks name the file's text it follows (a BLAKE2b-256 hash, which Node
// cannot make): a read between a fold's two writes may see a stale state, which the waits below
// read again.
function shelfState() {
  const file = path.join(data, "polka-state.json");
  if (!fs.existsSync(file)) return { observations: {} };
  const saved = JSON.parse(fs.readFileSync(file, "utf8"));
  const journal = path.join(data, "polka-state.journal");
  const lines = fs.existsSync(journal) ? fs.readFileSync(journal, "utf8").split("\n").slice(1, -1) : [];
  for (const line of lines) {
    const record = JSON.parse(line.slice(line.indexOf(" ") + 1) || "{}");
    if (!("set" in record)) continue;  // an empty line or a fold's mark
    const { set, drop } = record;
    for (const key of drop) delete saved.observations[key];
    Object.assign(saved, set, { observations: { ...saved.observations, ...set.observations } });
  }
  return saved;
}
// When the program last found the order of row `n` missing from a complete page (0: not missing).
function missingSince(n) {
  return shelfState().observations[JSON.stringify([PVZ, "wms-selector-row-" + n])]?.missing_since;
}

test("one pinned watch tab reads the shelf page and the program follows its orders", async () => {
  const cup = { n: 101, name: "Кружка белая", shelf: "Ozon Полка-3" };
  await setRows([cup]);
  const { context, worker } = await browser(true);

  // Once connected, the worker opens its watch tab by itself.
  const [tab] = await until("the pinned watch tab", async () => {
    const tabs = await watchTabs(worker);
    return tabs.length === 1 && tabs[0].pinned && tabs;
  });
  assert.equal(tab.autoDiscardable, false);
  const page = await until("the watch page", () => context.pages().find((p) => p.url() === WATCH));
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));

  let shown = await until("the waiting order in the program", async () => {
    const current = await view(worker);
    return current.items.length === 1 && current;
  });
  assert.equal(shown.state, "watching");
  assert.equal(shown.active_count, 1);
  assert.deepEqual(
    { name: shown.items[0].name, shelf: shown.items[0].shelf, pvz: shown.items[0].pvz },
    { name: "Кружка белая", shelf: "Ozon Полка-3", pvz: PVZ },
  );
  assert.ok(shown.items[0].remaining_seconds > 4000 && shown.items[0].remaining_seconds <= 4800);

  // The new order's alert shows as a notification at the next tick.
  await until("the alert's notification", async () => {
    await tick(worker);
    return (await notified(worker)).includes("kavitel-polka");
  });
  assert.equal((await view(worker)).latest_alert.speech, NEW_ITEM);
  // The tab fetches the alert's prompt and the page's own voice says it; the program is told.
  await until("the page's voice", async () => (await played()).length > 0);
  assert.deepEqual(await played(), [NEW_ITEM]);
  assert.equal((await view(worker)).voice_error, "");

  // A row of another status does not keep the page's snapshots from being taken. With the page's
  // sound off, its voice fails and the program's system voice says the second order's alert.
  await setState({ sound: "suspended" });
  await page.evaluate(() => window.fixtureVoice.setSound("suspended"));
  const kettle = { n: 103, name: "Чайник", shelf: "OZON ПОЛКА – 5" };
  const cancelled = { n: 102, status: "Отменено", shelf: "Ozon Полка-4" };
  await setRows([cup, cancelled, kettle]);
  shown = await until("the second order", async () => {
    const current = await view(worker);
    return current.items.length === 2 && current;
  });
  assert.deepEqual(shelves(shown), ["Ozon Полка-3", "Ozon Полка-5"]);
  await until("the system voice", () => spoken().length > 0);
  assert.deepEqual(spoken(), [NEW_ITEM]);
  assert.equal((await view(worker)).voice_error, OZON_SILENT);
  assert.deepEqual(await played(), [NEW_ITEM]);

  // Beside the cancelled row the page still counts as read whole: an order that left it is
  // marked missing (30 s later it leaves the shelf), and is back when the page lists it again.
  await setRows([cup, cancelled]);
  await until("the order that left the page marked missing", () => missingSince(103) > 0);
  await setRows([cup, cancelled, kettle]);
  await until("the order back", () => missingSince(103) === 0);

  // A second marked tab is closed at the next tick; the watch tab stays.
  const second = await context.newPage();
  await second.goto(WATCH);
  await tick(worker);
  await until("the second tab closed", () => second.isClosed());
  assert.deepEqual(await watchTabs(worker), [tab]);

  // A row marked done ends its order.
  await setRows([{ ...cup, status: "Выполнено" }, kettle]);
  shown = await until("the finished order gone", async () => {
    const current = await view(worker);
    return current.items.length === 1 && current;
  });
  assert.deepEqual(shelves(shown), ["Ozon Полка-5"]);
  assert.deepEqual(problems, []);
  // Each order was announced once, in one voice or the other.
  assert.deepEqual([await played(), spoken()], [[NEW_ITEM], [NEW_ITEM]]);

  // Signed out, the watch tab lands on Ozon's login form and is left there: no second tab.
  await setState({ login: true });
  await page.reload();
  await until("the login form", () => page.url().endsWith("/auth/login"));
  await tick(worker);
  await tick(worker);
  assert.deepEqual(await siteTabs(worker),
    [{ ...tab, url: "http://127.0.0.1:27480/auth/login" }]);
});
