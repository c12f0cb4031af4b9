// The page assistant's rules: the Ozon page's stores found through its frameworks, the carriage
// and its tare boxes, the transfer runner's batches and reports, the giveout count from the API
// answer and from the page, the count phrase and the diagnostic record's cleaning.
"use strict";

const { test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { OZON, pageWindow, mockClock, plain, settle } = require("./page.js");

mockClock();

const corePage = (options) => pageWindow({ scripts: ["assistant-core.js"], ...options });
const core = corePage().__kavitelAssistantCore;

const CARRIAGE = "123456789012345678";
const CARRIAGE_URL = `${OZON}/outbound?type=carriage&id=${CARRIAGE}`;
const boxId = (n) => String(700000000000000000n + BigInt(n));
const box = (n, extra = {}) => ({ id: boxId(n), type: "articleBoxTare", enablePutInContainer: true, ...extra });

// The outbound store of a formed carriage; `moveToAnotherSide` takes `accept` ids in all and
// settles after 100 ms.
function outboundStore({ boxes = [], accept = Infinity, status = "Formed", fail = false } = {}) {
  const store = {
    lastItemInStack: { id: CARRIAGE, type: "carriage", status, locked: false, isRouteActive: true },
    leftContent: [],
    rightContent: boxes,
    getLoadingLeft: false,
    getLoadingRight: false,
    batches: [],
    async moveToAnotherSide({ to, articleListIds }) {
      store.batches.push({ to, ids: [...articleListIds] });
      await new Promise((resolve) => setTimeout(resolve, 100));
      if (fail) throw new Error("Ошибка Ozon");
      for (const id of articleListIds) {
        if (accept <= 0) break;
        accept -= 1;
        const row = store.rightContent.find((item) => item.id === id);
        store.rightContent = store.rightContent.filter((item) => item !== row);
        store.leftContent = [...store.leftContent, row];
      }
    },
  };
  return store;
}

function runner(store, { href = CARRIAGE_URL, enabled = true } = {}) {
  const page = { href, enabled, store, reports: [] };
  page.runner = new core.TareRunner({
    href: () => page.href,
    store: () => page.store,
    enabled: () => page.enabled,
    report: (status) => page.reports.push(plain(status)),
  });
  return page;
}

test("item ids are texts of 1 to 20 digits, compared as texts", () => {
  const cases = [["123456789012345678", "123456789012345678"], [42, "42"], ["0", null], ["042", null],
    ["1".repeat(21), null], [1.5, null], [-3, null], [null, null], ["12a", null], [1e21, null]];
  for (const [input, expected] of cases) assert.equal(core.itemId(input), expected, String(input));
});

test("stores are found through each application context the page's frameworks expose", () => {
  const store = { name: "outbound-store" };
  const registry = () => new Map([["outbound-store", store]]);
  const symbol = Symbol("pinia");
  const placements = {
    "the app's context": (root) => { root.__vue_app__ = { _context: { config: { globalProperties: { $pinia: { _s: registry() } } } } }; },
    "the app itself": (root) => { root.__vue_app__ = { config: { globalProperties: { $pinia: { _s: registry() } } } }; },
    "a provided symbol": (root) => { root._vnode = { appContext: { config: {}, provides: { [symbol]: { _s: registry() } } } }; },
    "the component's context": (root) => { root._vnode = { component: { appContext: { provides: { pinia: { _s: registry() } } } } }; },
    "the parent component": (root) => { root.__vueParentComponent = { appContext: { config: { globalProperties: { $pinia: { _s: registry() } } } } }; },
    "the body's app": (root, document) => { document.body.__vue_app__ = { config: { globalProperties: { $pinia: { _s: registry() } } } }; },
  };
  for (const [name, place] of Object.entries(placements)) {
    const window = corePage({ html: '<div id="__nuxt"></div>' });
    place(window.document.getElementById("__nuxt"), window.document);
    assert.equal(window.__kavitelAssistantCore.findStore(window.document), store, name);
    assert.equal(window.__kavitelAssistantCore.findStore(window.document, "give-out-store"), null, name);
  }
  const window = corePage({ html: '<div id="__nuxt"></div>' });
  const root = window.document.getElementById("__nuxt");
  Object.defineProperty(root, "__vue_app__", { get() { throw new Error("page getter"); } });
  root._vnode = { appContext: { provides: new Proxy({}, { ownKeys() { throw new Error("no keys"); } }) } };
  assert.equal(window.__kavitelAssistantCore.findStore(window.document), null, "hostile objects find nothing");
  assert.equal(core.findStore(corePage().document), null, "no mount element");
});

test("the carriage is the page's formed carriage held by the store", () => {
  const cases = [
    ["formed", {}, CARRIAGE_URL, CARRIAGE],
    ["numeric id in the store", { last: { id: 42 } }, `${OZON}/outbound?type=carriage&id=42`, "42"],
    ["created", { last: { status: "Created" } }, CARRIAGE_URL, null],
    ["locked", { last: { locked: true } }, CARRIAGE_URL, null],
    ["lock unknown", { last: { locked: undefined } }, CARRIAGE_URL, null],
    ["route inactive", { last: { isRouteActive: false } }, CARRIAGE_URL, null],
    ["route unknown", { last: { isRouteActive: undefined } }, CARRIAGE_URL, CARRIAGE],
    ["another carriage", { last: { id: "123456789012345679" } }, CARRIAGE_URL, null],
    ["another type", { last: { type: "route" } }, CARRIAGE_URL, null],
    ["no action", { store: { moveToAnotherSide: undefined } }, CARRIAGE_URL, null],
    ["no list", { store: { leftContent: null } }, CARRIAGE_URL, null],
    ["other page", {}, `${OZON}/outbound?type=route&id=${CARRIAGE}`, null],
    ["other path", {}, `${OZON}/outbound/x?type=carriage&id=${CARRIAGE}`, null],
  ];
  for (const [name, change, href, expected] of cases) {
    const store = outboundStore();
    Object.assign(store.lastItemInStack, change.last);
    Object.assign(store, change.store);
    assert.equal(core.carriage(href, store), expected, name);
  }
});

test("eligible tare rows: enabled, no scan required, valid id, not yet inside; sealed ones too", () => {
  const store = outboundStore({ boxes: [box(1), box(2, { locked: true }), box(3, { isScanRequired: true }),
    box(4, { enablePutInContainer: false }), box(5, { enablePutInContainer: "true" }), box(6, { type: "article" }),
    box(7, { id: "07" }), box(8)] });
  store.leftContent = [{ id: boxId(8) }];
  assert.deepEqual(core.tareRows(store).map((row) => row.id), [boxId(1), boxId(2)]);
});

test("60 boxes go in batches of 25, 25 and 10 with reports at 0, 25, 50 and done at 60", async () => {
  const store = outboundStore({ boxes: Array.from({ length: 60 }, (_, n) => box(n)) });
  const page = runner(store);
  await settle(mock, page.runner.tick());
  assert.deepEqual(store.batches.map((batch) => batch.ids.length), [25, 25, 10]);
  assert.ok(store.batches.every((batch) => batch.to === CARRIAGE));
  assert.deepEqual(store.batches[0].ids.slice(0, 2), [boxId(0), boxId(1)], "ids as the store holds them");
  assert.deepEqual(page.reports, [
    { state: "moving", moved: 0, message: "Переносим тарные ящики…" },
    { state: "moving", moved: 25, message: "Переносим тарные ящики…" },
    { state: "moving", moved: 50, message: "Переносим тарные ящики…" },
    { state: "done", moved: 60, message: "Тарных ящиков перенесено: 60" },
  ]);
  // Boxes loaded later are moved by a later tick of the same visit.
  store.rightContent = [box(100)];
  await settle(mock, page.runner.tick());
  assert.deepEqual(page.reports.at(-1), { state: "done", moved: 61, message: "Тарных ящиков перенесено: 61" });
});

test("20 of 25 accepted: error, and no more batches on this visit", async () => {
  const store = outboundStore({ boxes: Array.from({ length: 30 }, (_, n) => box(n)), accept: 20 });
  const page = runner(store);
  await settle(mock, page.runner.tick());
  assert.deepEqual(page.reports.at(-1),
    { state: "error", moved: 20, message: "Перенесено: 20. Остальные ящики проверьте в Ozon." });
  assert.equal(page.runner.tick(), null);
  assert.equal(store.batches.length, 1);
});

test("a failing store action ends the visit with an error", async () => {
  const store = outboundStore({ boxes: [box(1)], fail: true });
  const page = runner(store);
  await settle(mock, page.runner.tick());
  assert.deepEqual(page.reports.at(-1), { state: "error", moved: 0, message: "Перенесено: 0. Проверьте перевозку в Ozon." });
  assert.equal(page.runner.tick(), null);
});

test("leaving the carriage during a batch cancels with the batches confirmed before", async () => {
  const store = outboundStore({ boxes: Array.from({ length: 60 }, (_, n) => box(n)) });
  const page = runner(store);
  const filling = page.runner.tick();
  await settle(mock, new Promise((resolve) => setTimeout(resolve, 150)));
  assert.equal(store.batches.length, 2);
  page.href = `${OZON}/outbound`;
  page.runner.reset();
  await settle(mock, filling);
  assert.deepEqual(page.reports.at(-1), { state: "cancelled", moved: 25, message: "Перенос остановлен. Перенесено: 25" });
  assert.equal(store.batches.length, 2);
});

test("no action without a formed carriage, a setting, a store or while the lists load", () => {
  const created = runner(outboundStore({ boxes: [box(1)], status: "Created" }));
  assert.equal(created.runner.tick(), null);
  assert.deepEqual(created.reports,
    [{ state: "unavailable", moved: 0, message: "Откройте перевозку в статусе «Формируется»." }]);
  const loading = outboundStore({ boxes: [box(1)] });
  loading.getLoadingRight = true;
  const disabled = runner(outboundStore({ boxes: [box(1)] }), { enabled: false });
  const missing = runner(null);
  const empty = runner(outboundStore());
  for (const page of [runner(loading), disabled, missing, empty]) {
    assert.equal(page.runner.tick(), null);
    assert.deepEqual(page.reports, []);
  }
  for (const store of [loading, disabled.store, empty.store]) assert.equal(store.batches.length, 0);
});

test("sessions are the giveout session pages' ids", () => {
  const cases = [["/orders/session/123", "123"], ["/orders/session-new/9/", "9"], ["/orders/session/" + "1".repeat(20), "1".repeat(20)],
    ["/orders/session/" + "1".repeat(21), null], ["/orders/session/12a", null], ["/orders/sessions/1", null],
    ["/orders/session/1/x", null], ["/orders", null], ["/x/orders/session/1", null]];
  for (const [path, expected] of cases) assert.equal(core.sessionOf(path), expected, path);
});

test("the count from the postings answer", () => {
  const ready = (n) => Array.from({ length: n }, () => ({ pvzState: "ReadyToGiveout" }));
  const url = "/api2/giveout/Postings?sessionId=555";
  const cases = [
    ["3 ready in 2 cells", url, { postings: [...ready(3), { pvzState: "Returned" }], postingsShelves: ["1", "2"] },
      { session: "555", count: 3, shelves: 2 }],
    ["5000 postings", url, { postings: ready(5000), postingsShelves: [1] }, { session: "555", count: 5000, shelves: 1 }],
    ["5001 postings", url, { postings: ready(5001), postingsShelves: [1] }, null],
    ["no cells", url, { postings: ready(2), postingsShelves: [] }, null],
    ["101 cells", url, { postings: ready(2), postingsShelves: Array(101).fill(1) }, null],
    ["none ready", url, { postings: [{ pvzState: "Returned" }], postingsShelves: [1] }, null],
    ["absolute", `${OZON}/api2/giveout/Postings?sessionId=7&x=1`, { postings: ready(1), postingsShelves: [1] },
      { session: "7", count: 1, shelves: 1 }],
    ["other origin", "https://evil.test/api2/giveout/Postings?sessionId=7", { postings: ready(1), postingsShelves: [1] }, null],
    ["bad session", "/api2/giveout/Postings?sessionId=7a", { postings: ready(1), postingsShelves: [1] }, null],
    ["no session", "/api2/giveout/Postings", { postings: ready(1), postingsShelves: [1] }, null],
    ["not an object", url, "text", null],
  ];
  for (const [name, input, answer, expected] of cases) {
    assert.deepEqual(plain(core.postingSnapshot(input, answer)), expected, name);
  }
});

test("the count from the page: one total, cards and cells", () => {
  const page = (body) => corePage({ html: body }).document;
  const button = '<button data-testid="giveOutActionButton">Выдать</button>';
  const card = '<div data-testid="postingContentWrapper"><span class="a_shelf_x">12-3</span></div>';
  const total = (n) => `<h3 class="ozi__text-view__headline-h3 big"> Всего ${n} </h3>`;
  const path = "/orders/session/77";
  const cases = [
    ["one total", button + total(3) + card + '<span class="b_shelf_">14</span>', path, { session: "77", count: 3, shelves: 2 }],
    ["two totals", button + total(3) + total(4) + card, path, null],
    ["no button", total(3) + card, path, null],
    ["no card", button + total(3) + '<span class="a_shelf_x">12</span>', path, null],
    ["no cell", button + total(3) + '<div data-testid="postingContentWrapper"></div>', path, null],
    ["not a cell", button + total(3) + '<div data-testid="postingContentWrapper"><span class="_shelf_">A-1</span></div>', path, null],
    ["five digits", button + total(12345) + card, path, null],
    ["no session", button + total(3) + card, "/orders", null],
  ];
  for (const [name, body, at, expected] of cases) assert.deepEqual(plain(core.pageCount(page(body), at)), expected, name);
});

test("count phrases", () => {
  const cases = [[1, 1, "Один товар"], [2, 1, "Два товара"], [3, 1, "Три товара"], [4, 1, "Четыре товара"],
    [5, 1, "5 товаров"], [11, 1, "11 товаров"], [12, 1, "12 товаров"], [14, 1, "14 товаров"], [21, 1, "21 товар"],
    [22, 1, "22 товара"], [101, 1, "101 товар"], [104, 1, "104 товара"], [111, 1, "111 товаров"],
    [3, 2, "Всего три товара"], [1, 3, "Всего один товар"], [12, 2, "Всего 12 товаров"], [5000, 1, "5000 товаров"],
    [0, 1, null], [5001, 1, null], [1.5, 1, null]];
  for (const [n, shelves, expected] of cases) assert.equal(core.countText(n, shelves), expected, `${n} in ${shelves}`);
  assert.equal(core.countText(3), "Три товара");
});

test("cleaned diagnostics hold only the record's keys and values", () => {
  const cleaned = plain(core.cleanDiagnostic({ page: "shelf", carriage_status: "Formed", voice_state: "requested",
    auto_tare: true, loading: "yes", store_found: 1, tare_total: 2000000, count: 3, shelves: -1, audio_started: 1.5,
    postings_seen: 2 ** 53, customer: "Иванов", dom_counts: "4" }));
  assert.equal(cleaned.page, "other");
  assert.equal(cleaned.carriage_status, "Formed");
  assert.equal(cleaned.voice_state, "requested");
  assert.equal(cleaned.auto_tare, true);
  assert.equal(cleaned.loading, false);
  assert.equal(cleaned.store_found, false);
  assert.equal(cleaned.tare_total, 1000000);
  assert.equal(cleaned.count, 3);
  assert.equal(cleaned.shelves, 0);
  assert.equal(cleaned.audio_started, 0);
  assert.equal(cleaned.postings_seen, 0);
  assert.equal(cleaned.dom_counts, 0);
  assert.equal(Object.keys(cleaned).length, 3 + 8 + 18);
  assert.equal("customer" in cleaned, false);
  const empty = plain(core.cleanDiagnostic(null));
  assert.equal(empty.carriage_status, "unknown");
  assert.equal(empty.voice_state, "error");
});
