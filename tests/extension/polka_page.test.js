// The shelf scripts of the watch tab in a jsdom window: reading the outbound-selection page,
// sending its snapshot through the worker, and the voice hand-over between the monitor and the
// page voice. The worker and the Ozon voice are fakes; the clock is node's mock.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { OZON: ORIGIN, pageWindow } = require("./page.js");

const WATCH = ORIGIN + "/outbound/selection?ozon_polka_watch=1";
const NOW = 1_800_000_000_000;
const HEAD = ["Статус", "Фото", "Наименование", "Время на выполнение", "Ячейка"];

// One row of the shelf table; `cells` replaces the five cells' markup.
function row({ id = "", status = "Не выполнено", name = "Кружка белая", rest = "Цвет белый",
  barcode = "", time = "1 ч", shelf = "Ozon Полка-3", attrs = "", cells } = {}) {
  const testId = id ? ` data-testid="${id}"` : "";
  const code = barcode ? `<span data-testid="wms-selector-row-barcode">${barcode}</span>` : "";
  const content = cells ?? [
    `<span data-testid="wms-selector-row-state-badge">${status}</span>`,
    "<img>",
    `<div class="x_description_y"><div>${name}</div>${rest}${code}</div>`,
    time,
    shelf,
  ];
  return `<tr${testId}${attrs}>${content.map((c) => `<td>${c}</td>`).join("")}</tr>`;
}

function table(rows, { head = HEAD, testId = "wms-selector-table" } = {}) {
  const marked = testId ? ` data-testid="${testId}"` : "";
  return `<table${marked}><thead><tr>${head.map((h) => `<th>${h}</th>`).join("")}</tr></thead>` +
    `<tbody>${rows.join("")}</tbody></table>`;
}

const STORES = '<div class="ozi__header__a"><div class="s_stores_1"><input readonly value="ПВЗ Тверская 1"></div></div>';

// A window on `url` with `body`, the given shelf scripts loaded, `chrome` (for the isolated
// world) and `globals`. Messages the scripts post are recorded in `posted` instead of being
// delivered; `deliver` hands one to the window as the page would.
function open(body, { url = WATCH, scripts = ["polka-core.js", "polka-parser.js"], chrome, globals = {} } = {}) {
  const posted = [];
  const window = pageWindow({
    url,
    html: `<!doctype html><html><body>${body}</body></html>`,
    scripts,
    prepare(window) {
      window.postMessage = (data, origin) => posted.push({ data: JSON.parse(JSON.stringify(data)), origin });
      Object.assign(window, { chrome }, globals);
    },
  });
  const deliver = (data, { origin = window.location.origin, source = window } = {}) =>
    window.dispatchEvent(new window.MessageEvent("message", { data, origin, source }));
  return { window, document: window.document, posted, deliver };
}

const plain = (value) => JSON.parse(JSON.stringify(value));
const settle = async () => {
  for (let turn = 0; turn < 5; turn += 1) await new Promise((resolve) => setImmediate(resolve));
};
// Moves the mocked clock in small steps, so that timers set by earlier ones fire in turn.
async function advance(t, ms, step = 50) {
  for (let done = 0; done < ms; done += step) {
    t.mock.timers.tick(Math.min(step, ms - done));
    await settle();
  }
}

test("remaining time: clocks, units, expired texts, unreadable ones and the 7-day ceiling", () => {
  const core = open("").window.KavitelPolkaCore;
  const cases = [
    ["1 ч 20 мин", 4800], ["2,5 часа", 9000], ["05:30", 330], ["1:02:03", 3723], ["Просрочено", 0],
    ["1:60", null], ["1:02:60", null], ["1234:00", null], ["время вышло", 0], ["Время\u00a0истекло", 0],
    ["срок истёк", 0], ["Срок истек", 0], ["45 сек", 45], ["10 мин.", 600], ["1.5 ч", 5400], ["3 м 5 с", 185],
    ["", null], [null, null], ["скоро", null], ["5минут", 300], ["2 часов", 7200], ["2 чаш", null], ["5 мм", null],
    ["200 ч", 604800], ["999:59:59", 604800], ["9".repeat(400) + " ч", 604800],
  ];
  for (const [text, seconds] of cases) assert.equal(core.parseDuration(text), seconds, String(text));
});

test("the shelf cell: Ozon shelves with any dash, nothing else", () => {
  const cases = [
    ["Зона полки № 12а", "Ozon Полка-12а"], ["OZON ПОЛКА – 3-1", "Ozon Полка-3-1"],
    ["Ozon Полка-5", "Ozon Полка-5"], ["озон полкой: 7B", "Ozon Полка-7B"], ["Полка-5", ""], ["", ""],
    ["Ozon Полка-" + "1".repeat(80), ""],
    ...["\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2212"].map((dash) => [`Ozon Полка ${dash} 4${dash}2`, "Ozon Полка-4-2"]),
  ];
  const { document, window } = open(table(cases.map(([shelf]) => row({ shelf }))));
  const parser = window.KavitelPolkaParser;
  const found = parser.findTable(document);
  const shelves = Array.from(found.tBodies[0].rows).map((r) => parser.parseRow(r, found).shelf);
  assert.deepEqual(shelves, cases.map(([, shelf]) => shelf));
});

test("the pickup point: the read-only input of the stores, the Ozon header or the page header", () => {
  const long = "П".repeat(90);
  const cases = [
    [STORES, "ПВЗ Тверская 1"],
    ['<div class="ozi__header__x"><input value="нет"><input readonly value="  ПВЗ\u00a0 2 "></div>', "ПВЗ 2"],
    [`<header><input readonly value="${long}"></header>`, "П".repeat(80)],
    ['<div class="a_stores_b"><input value="не только чтение"></div>', ""],
    ["", ""],
  ];
  for (const [markup, pvz] of cases) {
    const { window, document } = open(markup);
    assert.equal(window.KavitelPolkaParser.getPvz(document), pvz, markup);
  }
});

test("finding the table: the marked one with a time column, else any with the three titles", () => {
  const other = table([row()], { testId: "" });
  const cases = [
    [table([row()]) + other, 0],
    [table([row()], { head: ["Статус", "Фото", "Наименование", "Срок", "Ячейка"] }) + other, 1],
    [table([row()], { testId: "", head: ["Наименование", "Ячейка"] }) + other, 1],
    ['<table><thead><tr><th>Время</th></tr></thead></table>', -1],
  ];
  for (const [markup, index] of cases) {
    const { document, window } = open(markup);
    const found = window.KavitelPolkaParser.findTable(document);
    assert.equal(found ? Array.from(document.querySelectorAll("table")).indexOf(found) : -1, index, markup);
  }
});

test("reading a row: identities, names, columns by title, clips", () => {
  const rows = [
    row({ id: "wms-selector-row-17", barcode: "4601" }),
    row({ id: "wms-selector-row-x", attrs: ' data-row-id=" r-9 "', barcode: "4601" }),
    row({ attrs: ' data-row-id="  "', barcode: "4601" }),
    row({ status: "Не выполнено" }),
    row({ cells: ["Не выполнено", "", '<div><b data-product-name="">Чайник</b>Цвет синий</div>', "", "Ozon Полка-1"] }),
    row({ cells: ["Не выполнено", "", "<p>Ложка</p><p>Размер M</p>", "", "Ozon Полка-1"] }),
    row({ cells: ["Не выполнено", "", "Вилка стальная Цвет серый Штрихкод 1", "", "Ozon Полка-1"] }),
    row({ name: "Таз\u0001\u009f\u007f " + "а".repeat(400) }),
    row({ attrs: ` data-row-id="${"я".repeat(400)}"` }),
    row({ cells: ["a", "b", "c", "d"] }),
  ];
  const { document, window } = open(table(rows));
  const parser = window.KavitelPolkaParser;
  const found = parser.findTable(document);
  const parsed = Array.from(found.tBodies[0].rows).map((r) => plain(parser.parseRow(r, found)));
  const pick = (r) => r && [r.id, r.quality, r.name];
  assert.deepEqual(parsed.slice(0, 7).map(pick), [
    ["wms-selector-row-17", "row", "Кружка белая"],
    ["r-9", "row", "Кружка белая"],
    ["barcode:4601", "barcode", "Кружка белая"],
    ["fallback:Кружка белаяЦвет белый:Ozon Полка-3", "fallback", "Кружка белая"],
    ["fallback:ЧайникЦвет синий:Ozon Полка-1", "fallback", "Чайник"],
    ["fallback:ЛожкаРазмер M:Ozon Полка-1", "fallback", "Ложка"],
    ["fallback:Вилка стальная Цвет серый Штрихкод 1:Ozon Полка-1", "fallback", "Вилка стальная"],
  ]);
  assert.deepEqual(parsed[0], {
    id: "wms-selector-row-17", quality: "row", status: "Не выполнено", name: "Кружка белая",
    shelf: "Ozon Полка-3", barcode: "4601", time: "1 ч", remainingSeconds: 3600,
  });
  assert.equal(parsed[7].name, "Таз " + "а".repeat(296), "controls removed, 300 code points");
  assert.equal(parsed[8].id, "я".repeat(350), "700 bytes, whole characters");
  assert.equal(parsed[9], null, "fewer than five cells");

  // Columns found by their titles, in another order; the status cell without a badge.
  const moved = ["Ячейка", "Время осталось", "Статус заказа", "Фото", "Наименование товара"];
  const other = open(table([row({ cells: ["Ozon Полка-8", "05:00", "выполнено", "", "<div>Сито</div>"] })], { head: moved }));
  const t2 = other.window.KavitelPolkaParser.findTable(other.document);
  const r2 = plain(other.window.KavitelPolkaParser.parseRow(t2.tBodies[0].rows[0], t2));
  assert.deepEqual([r2.status, r2.name, r2.shelf, r2.remainingSeconds], ["Выполнено", "Сито", "Ozon Полка-8", 300]);
});

test("the snapshot: counts and items of the two known statuses only, the diagnostic in order", () => {
  const snap = (markup) => {
    const { window, document } = open(markup);
    return plain(window.KavitelPolkaParser.snapshot(document));
  };
  assert.deepEqual(snap(STORES), {
    ready: false, pvz: "ПВЗ Тверская 1", totalRows: 0, pendingRows: 0, incompleteRows: 0,
    diagnostic: "Откройте «Отправка → Ozon Полка → Подготовка к отправке».", items: [],
  });

  const rows = [
    row({ id: "wms-selector-row-1", status: "НЕ ВЫПОЛНЕНО", time: "200 ч" }),
    row({ id: "wms-selector-row-2", status: "выполнено", name: "", shelf: "" }),
    row({ id: "wms-selector-row-3", status: "Отменено" }),
    row({ id: "wms-selector-row-4", status: "Не  выполнено", shelf: "" }),
    row({ cells: ["a"] }),
  ];
  // The count the desktop compares with holds the rows it could be sent: not the cancelled
  // row nor the one it cannot read, but the pending row that is still loading.
  const loading = snap(STORES + table(rows));
  assert.deepEqual([loading.totalRows, loading.pendingRows, loading.incompleteRows], [3, 2, 1]);
  assert.deepEqual(loading.items.map((i) => [i.id, i.status, i.remainingSeconds]), [
    ["wms-selector-row-1", "Не выполнено", 604800],
    ["wms-selector-row-2", "Выполнено", 3600],
  ]);
  assert.equal(loading.diagnostic, "Часть строк ещё загружается: ожидаем название и номер полки.");
  assert.equal(snap(table(rows)).diagnostic,
    "Не удалось прочитать название ПВЗ. Фильтры ПВЗ не совпадут; откройте нужную страницу заново.");
  assert.equal(snap(STORES + table([row({ status: "Выполнено" }), row()])).diagnostic,
    "У части товаров нет ID и штрихкода: одинаковые товары могут объединиться.");
  assert.equal(snap(STORES + table([row({ status: "Выполнено" }), row({ id: "wms-selector-row-5" })])).diagnostic, "");

  // A page that lists every row it shows is complete: also beside a cancelled row, and with
  // only the table's empty-state row.
  const beside = snap(STORES + table([row({ id: "wms-selector-row-1" }), row({ id: "wms-selector-row-2", status: "Отменено" })]));
  assert.deepEqual([beside.totalRows, beside.pendingRows, beside.items.length], [1, 1, 1]);
  const empty = snap(STORES + table(['<tr><td colspan="5">Нет данных</td></tr>']));
  assert.deepEqual([empty.ready, empty.totalRows, empty.pendingRows, empty.items], [true, 0, 0, []]);

  const many = snap(STORES + table(Array.from({ length: 700 }, (_, i) => row({ id: "wms-selector-row-" + i }))));
  assert.deepEqual([many.totalRows, many.pendingRows, many.items.length], [700, 700, 700]);
});

// The monitor in the watch tab with a worker that answers from `answer(message)`.
function monitor(body, { url = WATCH, answer = () => ({ ok: true, accepted: true, voice: null }) } = {}) {
  const sent = [];
  const listeners = [];
  const chrome = {
    runtime: {
      sendMessage: async (message) => {
        sent.push(plain(message));
        return answer(message);
      },
      onMessage: {
        addListener: (f) => listeners.push(f),
        removeListener: (f) => listeners.splice(listeners.indexOf(f), 1),
      },
    },
  };
  const page = open(body, { url, chrome, scripts: ["polka-core.js", "polka-parser.js", "polka-content.js"] });
  // The worker's "polka-scan", answered as the content script answers it.
  const scan = () => new Promise((resolve) => {
    if (!listeners.length) resolve(undefined);
    for (const f of listeners) f({ type: "polka-scan" }, {}, (a) => resolve(plain(a)));
  });
  const of = (type) => sent.filter((m) => m.type === type);
  return { ...page, sent, of, scan, listeners };
}

test("sending: at start and on changes, again only after 15 s; a refused send is repeated", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW });
  let accept = false;
  const page = monitor(STORES + table([row({ id: "wms-selector-row-1" })]), {
    answer: (m) => (m.type === "polka-snapshot" ? { ok: accept } : { ok: true, voice: null }),
  });
  await settle();
  const snapshots = () => page.of("polka-snapshot");
  assert.equal(snapshots().length, 1);
  assert.deepEqual(snapshots()[0].data, {
    ready: true, pvz: "ПВЗ Тверская 1", totalRows: 1, pendingRows: 1, incompleteRows: 0, diagnostic: "",
    items: [{ id: "wms-selector-row-1", status: "Не выполнено", name: "Кружка белая", shelf: "Ozon Полка-3", remainingSeconds: 3600 }],
  });
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(snapshots().length, 2, "refused: repeated at the next scan");
  accept = true;
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(snapshots().length, 3);
  t.mock.timers.tick(10000);
  await settle();
  assert.equal(snapshots().length, 3, "unchanged within 15 s: not sent");
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(snapshots().length, 4, "unchanged: sent again after 15 s");

  // A change is sent 400 ms after the first mutation of its burst.
  page.document.querySelector("tbody").insertAdjacentHTML("beforeend", row({ id: "wms-selector-row-2" }));
  await settle();
  page.document.querySelector("tbody").insertAdjacentHTML("beforeend", row({ id: "wms-selector-row-3", status: "Отменено" }));
  await settle();
  t.mock.timers.tick(399);
  await settle();
  assert.equal(snapshots().length, 4);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(snapshots().length, 5);
  assert.deepEqual([snapshots()[4].data.totalRows, snapshots()[4].data.items.length], [2, 2]);

  // The worker's scan is forced, also when nothing changed.
  assert.deepEqual(await page.scan(), { ok: true, speaking: false });
  assert.equal(snapshots().length, 6);
});

test("sending: only 500 items leave the page; outside the watch tab nothing is sent", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW });
  const rows = Array.from({ length: 700 }, (_, i) => row({ id: "wms-selector-row-" + i }));
  const page = monitor(STORES + table(rows));
  await settle();
  const [first] = page.of("polka-snapshot");
  assert.deepEqual([first.data.totalRows, first.data.pendingRows, first.data.items.length], [700, 700, 500]);

  const elsewhere = monitor(STORES + table([row()]), { url: ORIGIN + "/outbound/selection?ozon_polka_watch=0" });
  await settle();
  elsewhere.document.body.append("x");
  t.mock.timers.tick(10000);
  await settle();
  assert.deepEqual(elsewhere.sent, []);
});

test("an invalidated extension context stops scans, observation and timers for good", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW });
  let calls = 0;
  const page = monitor(STORES + table([row()]), {
    answer: () => {
      calls += 1;
      throw new Error("Extension context invalidated.");
    },
  });
  await settle();
  const after = calls;
  assert.ok(after >= 1);
  assert.equal(page.listeners.length, 0);
  page.document.body.append("x");
  await settle();
  t.mock.timers.tick(60000);
  await settle();
  assert.equal(calls, after);
});

const UUID_A = "0a1b2c3d-0000-4000-8000-00000000000a";
const UUID_B = "0a1b2c3d-0000-4000-8000-00000000000b";

test("voice hand-over: one prompt at a time, a result only for its id and nonce, dropped at its deadline", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW });
  const prompts = [
    { id: UUID_A, text: "Новый товар на Ozon Полке. Полка 3.", expires_at: NOW / 1000 + 45 },
    { id: UUID_B, text: "Напоминаю. Полка 3.", expires_at: NOW / 1000 + 60 },
  ];
  const page = monitor(STORES + table([row()]), {
    answer: (m) => (m.type === "polka-voice-next" ? { ok: true, voice: prompts.shift() ?? null } : { ok: true }),
  });
  await settle();
  assert.equal(page.posted.length, 1);
  const [{ data: speak, origin }] = page.posted;
  assert.equal(origin, ORIGIN);
  assert.equal(speak.type, "KAVITEL_POLKA_SPEAK_V1");
  assert.match(speak.nonce, /^[0-9a-f-]{36}$/);
  assert.deepEqual(speak.request, { id: UUID_A, text: "Новый товар на Ozon Полке. Полка 3.", expires_at: NOW / 1000 + 45 });
  assert.deepEqual(await page.scan(), { ok: true, speaking: true });
  assert.equal(page.of("polka-voice-next").length, 1, "no second request while one is pending");

  const spoken = { type: "KAVITEL_POLKA_SPOKEN_V1", id: UUID_A, nonce: speak.nonce, ok: true };
  page.deliver({ ...spoken, nonce: UUID_B });
  page.deliver({ ...spoken, id: UUID_B });
  page.deliver({ ...spoken, ok: "true" });
  page.deliver(spoken, { origin: "https://other.test" });
  page.deliver(spoken, { source: null });
  await settle();
  assert.deepEqual(page.of("polka-voice-result"), []);
  page.deliver(spoken);
  page.deliver(spoken);
  await settle();
  assert.deepEqual(page.of("polka-voice-result"), [{ type: "polka-voice-result", data: { id: UUID_A, ok: true } }]);

  // The next prompt never gets its result: it is forgotten at its deadline, then a new one is asked for.
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(page.posted.length, 2);
  t.mock.timers.tick(50000);
  await settle();
  const asked = page.of("polka-voice-next").length;
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(page.of("polka-voice-next").length, asked + 1);
  assert.equal(page.of("polka-voice-result").length, 1);
});

// The page voice with a fake Ozon voice whose queue records its announcements.
// The voice is found at the `foundAt`-th search (never for 0).
function voicePage({ url = WATCH, played = () => true, foundAt = 1 } = {}) {
  const said = [];
  let searches = 0;
  class Bridge {
    async ready(force) {
      assert.equal(force, true);
      searches += 1;
      if (foundAt === 0 || searches < foundAt) return null;
      return { announcement: async (text, expiresAt) => { said.push([text, expiresAt]); return played(); } };
    }
  }
  const page = open("", { url, scripts: ["polka-voice.js"], globals: { __kavitelOzonVoice: { Bridge } } });
  return { ...page, said };
}

test("page voice: only prompts of the desktop's shape, each id once, with the result posted back", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW });
  const page = voicePage();
  const seconds = NOW / 1000;
  let serial = 0;
  const id = () => "00000000-0000-4000-8000-" + String(++serial).padStart(12, "0");
  const speak = (request, nonce = UUID_A) => ({ type: "KAVITEL_POLKA_SPEAK_V1", nonce, request: { id: id(), text: "Внимание. Полка 3.", expires_at: seconds + 45, ...request } });
  const cases = [
    [{}, true],
    [{ text: "Новый товар на Ozon Полке. Полка 3." }, true],
    [{ text: "Срочно проверьте Ozon Полку. Полка 3." }, true],
    [{ text: "Напоминаю." }, true],
    [{ text: "Новый товар. Полка 3." }, false],
    [{ text: "внимание. Полка 3." }, false],
    [{ text: "Внимание." + "я".repeat(341) }, true],
    [{ text: "Внимание." + "я".repeat(342) }, false],
    [{ text: 5 }, false],
    [{ expires_at: seconds + 60 }, true],
    [{ expires_at: seconds + 60.001 }, false],
    [{ expires_at: seconds }, false],
    [{ expires_at: String(seconds + 45) }, false],
    [{ expires_at: Infinity }, false],
    [{ id: "0A1B2C3D-0000-4000-8000-00000000000A" }, false],
    [{ id: "0a1b2c3d-0000-4000-8000-00000000000" }, false],
  ];
  for (const [change, accepted] of cases) {
    const message = speak(change);
    const before = page.said.length;
    page.deliver(message);
    await settle();
    assert.equal(page.said.length - before, accepted ? 1 : 0, JSON.stringify(message));
    if (accepted) {
      assert.deepEqual(page.said.at(-1), [message.request.text, message.request.expires_at * 1000]);
      assert.deepEqual(page.posted.at(-1), {
        data: { type: "KAVITEL_POLKA_SPOKEN_V1", id: message.request.id, nonce: UUID_A, ok: true }, origin: ORIGIN,
      });
    }
  }
  const answers = page.posted.length;
  for (const nonce of ["x", UUID_A.toUpperCase()]) page.deliver(speak({}, nonce));
  page.deliver(speak({}), { origin: "https://other.test" });
  page.deliver(speak({}), { source: null });
  // The same prompt twice is spoken once.
  const twice = speak({});
  page.deliver(twice);
  page.deliver({ ...twice, nonce: UUID_B });
  await settle();
  assert.equal(page.posted.length, answers + 1);
});

test("page voice: a failure or a missing voice is reported as not spoken; other tabs stay silent", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW });
  const request = { id: UUID_A, text: "Внимание. Полка 3.", expires_at: NOW / 1000 + 45 };
  const message = { type: "KAVITEL_POLKA_SPEAK_V1", nonce: UUID_B, request };
  // The page's voice may appear while the page starts: it is looked for again for 10 s.
  const cases = [
    [{ played: () => false }, 0, false],
    [{ played: () => { throw new Error("sound off"); } }, 0, false],
    [{ foundAt: 3 }, 500, true],
    [{ foundAt: 0 }, 10000, false],
  ];
  for (const [options, waited, ok] of cases) {
    const page = voicePage(options);
    page.deliver(message);
    await settle();
    if (waited) {
      await advance(t, waited - 1);
      assert.deepEqual(page.posted, [], JSON.stringify(options));
      await advance(t, 1);
    }
    assert.deepEqual(page.posted.map((p) => p.data), [{ type: "KAVITEL_POLKA_SPOKEN_V1", id: UUID_A, nonce: UUID_B, ok }]);
  }
  const elsewhere = voicePage({ url: ORIGIN + "/outbound/giveout" });
  elsewhere.deliver(message);
  await settle();
  assert.deepEqual([elsewhere.said, elsewhere.posted], [[], []]);
  assert.equal(Object.getOwnPropertyDescriptor(elsewhere.window, "__kavitelPolkaVoice").writable, false);
});

test("page voice: a voice that never becomes ready fails after 10 s", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW });
  class Bridge {
    ready() {
      return new Promise(() => {});
    }
  }
  const page = open("", { scripts: ["polka-voice.js"], globals: { __kavitelOzonVoice: { Bridge } } });
  page.deliver({ type: "KAVITEL_POLKA_SPEAK_V1", nonce: UUID_B,
    request: { id: UUID_A, text: "Внимание. Полка 3.", expires_at: NOW / 1000 + 45 } });
  await settle();
  t.mock.timers.tick(9999);
  await settle();
  assert.deepEqual(page.posted, []);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(page.posted[0].data.ok, false);
});
