// Label capture in a page: the extraction rules, the network hook in front of the page's own
// fetch and XMLHttpRequest, and the relay that turns window messages into print requests. Each
// script runs in a jsdom window of its own through `vm`, with node's (mockable) timers and clock.
"use strict";

const { test, mock, beforeEach, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { createRequire } = require("node:module");

const { JSDOM } = createRequire(path.join(__dirname, "../e2e/package.json"))("jsdom");

const EXTENSION = path.join(__dirname, "../../extension");
const OZON = "https://ozon.test";
const ID = "abcdefghijklmnopabcdefghijklmnop";
const PATHS = {
  movement: "/api2/address-storage/Movement/put/v2",
  scan: "/api2/giveout/Barcode/handle-scan-error",
  received: "/p-api/inbound/Articles/GetReceivedArticleInfo",
  transfer: "/p-api/wms-selector/MicroFFTransferApi/TransferByBarcode",
};

beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

// A page of the Ozon origin with node's timers and clock; `setup(window)` runs before the scripts.
function page(names, setup = () => {}) {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", {
    url: OZON + "/address-storage", runScripts: "outside-only",
  });
  const window = dom.window;
  Object.assign(window, { Date, setTimeout, clearTimeout, setInterval, clearInterval });
  setup(window);
  contexts.set(window, dom.getInternalVMContext());
  for (const name of names) load(window, name);
  return window;
}

const contexts = new WeakMap();

function load(window, name) {
  new vm.Script(fs.readFileSync(path.join(EXTENSION, name), "utf8"), { filename: name })
    .runInContext(contexts.get(window));
}

// Lets every settled promise's handlers run (the fake clock does not move).
async function settle() {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// Values made in the page's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

function parser() {
  const { address, extract } = page(["ozon-parser.js"]).__kavitelOzon;
  return { address, extract: (...args) => plain(extract(...args)) };
}

test("addresses: cells stay as written, flows become ПП-n or ВП-n, anything else is empty", () => {
  const { address } = parser();
  const cases = [
    ["12-3", "12-3"], ["  12-3 ", "12-3"], ["КГТ-2-15", "КГТ-2-15"], ["КГТ-4-1", "КГТ-4-1"],
    ["  Прямой   поток  —  7 ", "ПП-7"], ["прямой поток-7", "ПП-7"], ["Возвратный поток – 3", "ВП-3"],
    ["Возврат-5", "ВП-5"], ["ret-3", "ВП-3"], ["RET — 3", "ВП-3"], ["directflow-12", "ПП-12"],
    ["DirectFlow – 2", "ПП-2"], ["вп - 12", "ВП-12"], ["пп—4", "ПП-4"], ["ВП–9", "ВП-9"],
    ["Возвратный поток 3", ""], ["Прямой поток", ""], ["Прямойпоток-1", ""], ["поток-1", ""],
    ["Прямой поток-7а", ""], ["ПП--1", ""], ["12-3-4", ""], ["кгт-1-2", ""], ["12 - 3", ""],
    ["12-3\n", ""], ["", ""], ["   ", ""], ["1".repeat(64) + "-" + "2".repeat(63), "1".repeat(64) + "-" + "2".repeat(63)],
    ["1".repeat(64) + "-" + "2".repeat(64), ""], [12, ""], [null, ""], [undefined, ""],
  ];
  for (const [input, expected] of cases) assert.equal(address(input), expected, JSON.stringify(input));
});

test("movement answers: one label per row with an address, none at all past 500 rows", () => {
  const { extract } = parser();
  const rows = (n) => Array.from({ length: n }, (_, i) => ({ articleId: String(1000 + i), address: `${i}-1` }));
  assert.equal(extract(PATHS.movement, { articlePositions: rows(500) }, {}, 0).length, 500);
  assert.deepEqual(extract(PATHS.movement, { articlePositions: rows(501) }, {}, 0), []);
  const answer = { articlePositions: [
    { articleId: "123456789012345678", address: " ret - 4 " }, { articleId: 12345, address: "7-7" },
    { articleId: 1.5, address: "1-1" }, { articleId: 2 ** 53, address: "1-2" }, { articleId: "", address: "1-3" },
    { articleId: "9", address: "полка" }, { articleId: "x".repeat(129), address: "1-4" }, null, "1-5",
    { articleId: "8", address: "1".repeat(20) + "-" + "1".repeat(12) },
  ] };
  assert.deepEqual(extract(PATHS.movement, answer, {}, 0), [
    { value: "ВП-4", code: "123456789012345678", profile: "ozon" },
    { value: "7-7", code: "12345", profile: "ozon" },
  ]);
  for (const wrong of [null, [], "x", { articlePositions: {} }]) assert.deepEqual(extract(PATHS.movement, wrong, {}, 0), []);
});

test("received articles print only after this page's scan of the same article within 30 s, once", () => {
  const { extract } = parser();
  const received = (articleId, address = "5-5") => ({ articleId, addressStoragePosition: { address } });
  const cases = [
    { name: "after 29 s", after: 29000, answer: received("111"), labels: 1 },
    { name: "after 31 s", after: 31000, answer: received("111"), labels: 0 },
    { name: "another article", after: 1000, answer: received("222"), labels: 0 },
    { name: "the scanned number as text", after: 1000, answer: received(111), labels: 1 },
    { name: "no address yet", after: 1000, answer: received("111", "хранение"), labels: 0 },
  ];
  for (const { name, after, answer, labels } of cases) {
    const state = { articleId: "", scannedAt: 0 };
    assert.deepEqual(extract(PATHS.scan, { articleId: "111" }, state, 50000), [], name);
    assert.equal(extract(PATHS.received, answer, state, 50000 + after).length, labels, name);
  }
  const state = { articleId: "", scannedAt: 0 };
  extract(PATHS.scan, { articleId: 111 }, state, 0);
  assert.deepEqual(extract(PATHS.received, received("111", "Прямой поток-2"), state, 10),
    [{ value: "ПП-2", code: "111", profile: "ozon" }]);
  assert.deepEqual(extract(PATHS.received, received("111"), state, 20), [], "a second answer for one scan");
  assert.deepEqual(extract(PATHS.received, received(""), { articleId: "", scannedAt: 0 }, 1), [], "no scan");
});

test("transfers to the Ozon shelf print П-n with the shelf profile", () => {
  const { extract } = parser();
  const transfer = (cell, id = "77") => extract(PATHS.transfer, { id, success: { cell } }, {}, 0);
  assert.deepEqual(transfer("Ozon Полка-15"), [{ value: "П-15", code: "77", profile: "ozon_shelf" }]);
  assert.deepEqual(transfer("Ozon Полка-15", 12345), [{ value: "П-15", code: "12345", profile: "ozon_shelf" }]);
  for (const cell of ["Ozon Полка-15А", "Ozon Полка-", " Ozon Полка-15", "ozon полка-15", 15]) {
    assert.deepEqual(transfer(cell), [], String(cell));
  }
  assert.deepEqual(transfer("Ozon Полка-15", 2 ** 53), []);
  assert.deepEqual(extract(PATHS.transfer, { id: "1", success: null }, {}, 0), []);
  assert.deepEqual(extract("/other", { articlePositions: [{ articleId: "1", address: "1-1" }] }, {}, 0), []);
});

test("the parser's marker is a fixed global that a second load leaves alone", () => {
  const window = page(["ozon-parser.js", "ozon-parser.js"]);
  const first = window.__kavitelOzon;
  assert.deepEqual(Object.keys(first.paths), ["movement", "scan", "received", "transfer"]);
  assert.throws(() => { window.__kavitelOzon = {}; }, TypeError);
  assert.equal(window.__kavitelOzon, first);
  assert.equal(Object.getOwnPropertyDescriptor(window, "__kavitelOzon").writable, false);
});

// A page whose fetch answers from `answers` (path → {status, body, headers}) and whose
// XMLHttpRequest is a fake that the test completes; window messages and postings are recorded.
function observedPage({ answers = {}, assistant = true } = {}) {
  const posted = [];
  const postings = [];
  const requests = [];
  const promises = [];
  const window = page(["ozon-parser.js", "observe.js"], (window) => {
    window.Request = Request;
    window.postMessage = (message, origin) => posted.push({ message, origin });
    window.fetch = function (input) {
      const promise = answer(input);
      promises.push(promise);
      return promise;
    };
    const answer = async (input) => {
      const url = new URL(input instanceof Request ? input.url : String(input), OZON + "/x");
      const answer = answers[url.pathname] ?? { body: "{}" };
      const response = new Response(answer.body, { status: answer.status ?? 200, headers: answer.headers });
      const clone = response.clone.bind(response);
      response.clones = 0;
      response.clone = () => {
        response.clones += 1;
        return clone();
      };
      requests.push(response);
      return response;
    };
    window.XMLHttpRequest = class extends window.EventTarget {
      open(method, url) {
        this.opened = { method, url };
      }
      send() {
        if (this.refuse) throw new window.DOMException("refused", "InvalidStateError");
        this.sent = true;
      }
      answer(status, responseType, response) {
        Object.assign(this, { status, responseType, response,
          responseText: typeof response === "string" ? response : "" });
        this.dispatchEvent(new window.Event("load"));
      }
    };
    if (assistant) window.__kavitelAssistant = { postings: (url, answer) => postings.push(plain({ url, answer })) };
  });
  const labels = () => posted.map(({ message, origin }) => {
    assert.equal(origin, OZON);
    assert.equal(message.type, "KAVITEL_LABEL_V1");
    return plain(message.job);
  });
  return { window, posted, postings, requests, promises, labels };
}

const movementBody = (rows) => JSON.stringify({ articlePositions: rows });

test("the page's fetch gets its own promise and an untouched answer; labels are read from a clone", async () => {
  const body = movementBody([{ articleId: "900000000000000001", address: "3-4" }]);
  const { window, labels, requests, promises } = observedPage({ answers: { [PATHS.movement]: { body } } });
  const promise = window.fetch(PATHS.movement, { method: "post" });
  assert.equal(promise, promises[0]);
  const response = await promise;
  assert.equal(response, requests[0]);
  assert.equal(await response.text(), body);
  await settle();
  assert.deepEqual(labels(), [{ value: "3-4", code: "900000000000000001", profile: "ozon" }]);
  assert.equal(requests[0].clones, 1);
});

test("only the page origin's POSTs to the label paths and GETs of the postings are read", async () => {
  const body = movementBody([{ articleId: "1", address: "1-1" }]);
  const cases = [
    { args: [PATHS.movement, { method: "POST" }], labels: 1 },
    { args: [OZON + PATHS.movement + "?x=1#y", { method: "post" }], labels: 1 },
    { args: [new URL(PATHS.movement, OZON), { method: "POST" }], labels: 1 },
    { args: [new Request(OZON + PATHS.movement, { method: "POST" })], labels: 1 },
    { args: [new Request(OZON + PATHS.movement, { method: "POST" }), { method: "GET" }], labels: 0 },
    { args: [PATHS.movement], labels: 0 },
    { args: ["https://other.test" + PATHS.movement, { method: "POST" }], labels: 0 },
    { args: [PATHS.movement + "/", { method: "POST" }], labels: 0 },
    { args: ["http://[", { method: "POST" }], labels: 0 },
  ];
  for (const { args, labels: count } of cases) {
    const observed = observedPage({ answers: { [PATHS.movement]: { body } } });
    await observed.window.fetch(...args).catch(() => {});
    await settle();
    assert.equal(observed.labels().length, count, JSON.stringify(args));
    assert.equal(observed.requests[0]?.clones ?? 0, count, "only a watched call is read");
  }
  const observed = observedPage({ answers: { "/api2/giveout/Postings": { body: '{"postings":[]}' } } });
  await observed.window.fetch("/api2/giveout/Postings?sessionId=12");
  await observed.window.fetch("/api2/giveout/Postings", { method: "POST" });
  await settle();
  assert.deepEqual(observed.postings, [{ url: OZON + "/api2/giveout/Postings?sessionId=12", answer: { postings: [] } }]);
  assert.deepEqual(observed.posted, []);
});

test("failing, oversized and unparseable answers are never read into labels", async () => {
  const row = [{ articleId: "1", address: "1-1" }];
  const cases = [
    { name: "status 500", answer: { status: 500, body: movementBody(row) }, clones: 0 },
    { name: "status 299", answer: { status: 299, body: movementBody(row) }, clones: 1, labels: 1 },
    { name: "declared too long", answer: { body: movementBody(row), headers: { "content-length": "2000001" } }, clones: 0 },
    { name: "declared at the limit", answer: { body: movementBody(row), headers: { "content-length": "2000000" } }, clones: 1, labels: 1 },
    { name: "text too long", answer: { body: movementBody(row).padEnd(2000001, " ") }, clones: 1 },
    { name: "not JSON", answer: { body: "<html>" }, clones: 1 },
  ];
  for (const { name, answer, clones, labels = 0 } of cases) {
    const observed = observedPage({ answers: { [PATHS.movement]: answer } });
    const response = await observed.window.fetch(PATHS.movement, { method: "POST" });
    assert.equal(await response.text(), answer.body, name);
    await settle();
    assert.equal(observed.requests[0].clones, clones, name);
    assert.equal(observed.labels().length, labels, name);
  }
});

test("XMLHttpRequest answers are read in a load listener by their response type", async () => {
  const text = movementBody([{ articleId: "5", address: "2-2" }]);
  const cases = [
    { type: "", response: text, labels: 1 }, { type: "text", response: text, labels: 1 },
    { type: "json", response: JSON.parse(text), labels: 1 }, { type: "blob", response: text, labels: 0 },
    { type: "", response: text, status: 404, labels: 0 }, { type: "", response: "{", labels: 0 },
    { type: "", response: text.padEnd(2000001, " "), labels: 0 },
  ];
  for (const { type, response, status = 200, labels } of cases) {
    const { window, labels: read } = observedPage();
    const xhr = new window.XMLHttpRequest();
    xhr.open("post", PATHS.movement);
    xhr.send();
    xhr.answer(status, type, response);
    xhr.answer(status, type, response);
    assert.equal(read().length, labels, `${type} ${status}`);
  }
  const { window, labels } = observedPage();
  const other = new window.XMLHttpRequest();
  other.open("GET", PATHS.movement);
  other.send();
  other.answer(200, "", text);
  const refused = new window.XMLHttpRequest();
  refused.open("POST", PATHS.movement);
  refused.refuse = true;
  assert.throws(() => refused.send(), { name: "InvalidStateError" });
  refused.answer(200, "", text);
  assert.deepEqual(labels(), []);
});

test("the hook is installed once, needs the parser, and a failing assistant stays inside", async () => {
  const body = '{"postings":[]}';
  const { window, postings } = observedPage({ answers: { "/api2/giveout/Postings": { body } } });
  const hooked = window.fetch;
  load(window, "observe.js");
  assert.equal(window.fetch, hooked);
  assert.equal(Object.getOwnPropertyDescriptor(window, "__kavitelObserver").writable, false);
  window.__kavitelAssistant.postings = () => {
    throw new Error("assistant failed");
  };
  const response = await window.fetch("/api2/giveout/Postings?sessionId=1");
  assert.equal(await response.text(), body);
  await settle();
  assert.deepEqual(postings, []);

  const bare = page(["observe.js"]);
  assert.equal(Object.prototype.hasOwnProperty.call(bare, "__kavitelObserver"), false);
});

test("a scan and the received answer on the same page print once through the observer", async () => {
  const { window, labels } = observedPage({ answers: {
    [PATHS.scan]: { body: '{"articleId":123456789012345678}' },
    [PATHS.received]: { body: '{"articleId":"123456789012345678","addressStoragePosition":{"address":"9-9"}}' },
  } });
  await window.fetch(PATHS.scan, { method: "POST" });
  await settle();
  mock.timers.tick(29000);
  await window.fetch(PATHS.received, { method: "POST" });
  await window.fetch(PATHS.received, { method: "POST" });
  await settle();
  // 123456789012345678 is no safe integer: the scanned number gives no article to match.
  assert.deepEqual(labels(), []);

  const second = observedPage({ answers: {
    [PATHS.scan]: { body: '{"articleId":"123456789012345678"}' },
    [PATHS.received]: { body: '{"articleId":"123456789012345678","addressStoragePosition":{"address":"9-9"}}' },
  } });
  await second.window.fetch(PATHS.scan, { method: "POST" });
  await settle();
  mock.timers.tick(29000);
  await second.window.fetch(PATHS.received, { method: "POST" });
  await second.window.fetch(PATHS.received, { method: "POST" });
  await settle();
  assert.deepEqual(second.labels(), [{ value: "9-9", code: "123456789012345678", profile: "ozon" }]);
});

// The relay in a page, with the worker answering `worker(message)` (or throwing); every message
// to the worker, every message posted to the page and every notice's shadow root are recorded.
function relayPage(worker = () => ({ ok: true })) {
  const sent = [];
  const posted = [];
  const roots = [];
  let listener = null;
  const window = page(["content.js"], (window) => {
    window.chrome = {
      runtime: {
        id: ID,
        sendMessage(message) {
          sent.push(plain(message));
          return Promise.resolve().then(() => worker(message));
        },
        onMessage: { addListener: (f) => { listener = f; } },
      },
    };
    window.postMessage = (message, origin) => posted.push({ message: plain(message), origin });
    const attach = window.Element.prototype.attachShadow;
    window.Element.prototype.attachShadow = function (init) {
      const root = attach.call(this, init);
      roots.push({ host: this, root, mode: init.mode });
      return root;
    };
  });
  const fromPage = (data, { source = window, origin = OZON } = {}) =>
    window.dispatchEvent(new window.MessageEvent("message", { data, source, origin }));
  const fromWorker = (message, sender = { id: ID }) => {
    let answer;
    const keep = listener(message, sender, (value) => { answer = plain(value); });
    return { keep, answer: () => answer };
  };
  const labels = () => sent.filter((m) => m.type === "label").map((m) => m.job);
  const notices = () => roots.filter(({ host }) => host.isConnected).map(({ root }) => root.querySelector(".box").textContent);
  // The extension reloads under the page: the script's runtime loses its id and every message.
  const orphan = () => {
    delete window.chrome.runtime.id;
    window.chrome.runtime.sendMessage = () => { throw new Error("Extension context invalidated."); };
  };
  return { window, sent, posted, roots, fromPage, fromWorker, labels, notices, orphan };
}

const LABEL = { value: "12-3", code: "123456789012345678", profile: "ozon" };

test("label messages are checked and become print requests from Ozon", async () => {
  const relay = relayPage();
  const good = [LABEL, { value: "П-15", code: "77", profile: "ozon_shelf" },
    { ...LABEL, value: "Я".repeat(32), source: "wb", copies: 9, id: "mine" }];
  const bad = [
    { ...LABEL, value: "1".repeat(33) }, { ...LABEL, profile: "wb" }, { ...LABEL, profile: undefined },
    { ...LABEL, value: "" }, { ...LABEL, value: "   " }, { ...LABEL, value: "1-\u00012" },
    { ...LABEL, code: "1\n" }, { ...LABEL, code: "1".repeat(129) }, { ...LABEL, code: 12 },
    { ...LABEL, value: 12 }, null, "12-3", [LABEL],
  ];
  for (const job of [...good, ...bad]) relay.fromPage({ type: "KAVITEL_LABEL_V1", job });
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL }, { source: null });
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL }, { origin: "https://other.test" });
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL }, { origin: "null" });
  await settle();
  const labels = relay.labels();
  assert.equal(labels.length, 3);
  labels.forEach((request, i) => {
    assert.match(request.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(request, { id: request.id, value: good[i].value, code: good[i].code, source: "ozon",
      profile: good[i].profile, copies: 1 });
  });
  assert.notEqual(labels[0].id, labels[1].id);
  assert.deepEqual(relay.notices(), [], "dropped messages show nothing");
});

test("at most 50 labels leave the page in a window of a second", async () => {
  const relay = relayPage();
  for (let i = 0; i < 60; i += 1) relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: String(i) } });
  for (let i = 0; i < 5; i += 1) relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, value: "" } });
  mock.timers.tick(1000);
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: "late" } });
  mock.timers.tick(1);
  for (let i = 0; i < 51; i += 1) relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: "next" + i } });
  await settle();
  const codes = relay.labels().map((job) => job.code);
  assert.equal(codes.length, 100);
  assert.deepEqual(codes.slice(0, 50), Array.from({ length: 50 }, (_, i) => String(i)));
  assert.equal(codes[50], "next0");
  assert.equal(codes.includes("late"), false);
  assert.equal(codes.includes("next50"), false);
});

test("refusals show a notice in a closed shadow root, as text, for 7 seconds", async () => {
  const cases = [
    { name: "refused", worker: () => ({ ok: false, error: "<b>Принтер</b> не найден." }), text: "Кавител · <b>Принтер</b> не найден." },
    { name: "refused without text", worker: () => ({ ok: false }), text: "Кавител · Откройте расширение и проверьте подключение." },
    { name: "no answer", worker: () => undefined, text: "Кавител · Откройте расширение и проверьте подключение." },
    { name: "extension reloaded", worker: () => { throw new Error("Extension context invalidated."); }, text: "Кавител · Расширение обновилось. Перезагрузите страницу Ozon." },
    { name: "printing switched off", worker: () => ({ ok: true, skipped: true }), text: null },
    { name: "printed", worker: () => ({ ok: true, status: "queued" }), text: null },
  ];
  for (const { name, worker, text } of cases) {
    const relay = relayPage((message) => (message.type === "label" ? worker() : { ok: true }));
    relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL });
    await settle();
    assert.deepEqual(relay.notices(), text ? [text] : [], name);
    if (!text) continue;
    const [{ host, root, mode }] = relay.roots;
    assert.equal(mode, "closed");
    assert.equal(host.shadowRoot, null);
    assert.equal(root.querySelector("b"), null, name);
    assert.equal(host.style.getPropertyValue("position"), "fixed");
    assert.equal(host.style.getPropertyValue("z-index"), "2147483647");
    mock.timers.tick(3000);
    relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL });
    await settle();
    assert.equal(relay.notices().length, 2, "notices stand together");
    mock.timers.tick(3999);
    assert.equal(relay.notices().length, 2);
    mock.timers.tick(1);
    assert.equal(relay.notices().length, 1);
    mock.timers.tick(3000);
    assert.equal(relay.notices().length, 0);
  }
});

test("a relay loaded twice into one page relays each label once", async () => {
  const relay = relayPage();
  load(relay.window, "content.js");
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL });
  await settle();
  assert.equal(relay.labels().length, 1);
  assert.equal(relay.posted.filter(({ message }) => message.type === "KAVITEL_RELAY_READY_V1").length, 1);
});

test("orphaned by a reload, the relay hands its labels to its successor and falls silent", async () => {
  const config = { auto_tare: true };
  const relay = relayPage((message) => (message.type === "assistant-config" ? { ok: true, enabled: true, config } : { ok: true }));
  await settle();
  const posts = (type) => relay.posted.filter(({ message }) => message.type === type).map(({ message }) => message);
  const [ready] = posts("KAVITEL_RELAY_READY_V1");
  assert.match(ready.relay, /^[0-9a-f-]{36}$/);
  relay.fromPage(ready); // its own announcement names no successor
  const configs = posts("KAVITEL_ASSISTANT_CONFIG_V1").length;

  relay.orphan();
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL });
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, value: "" } });
  relay.fromPage({ type: "KAVITEL_ASSISTANT_STATUS_V1", status: { state: "done", moved: 1, message: "" } });
  await settle();
  mock.timers.tick(2000);
  await settle();
  assert.equal(posts("KAVITEL_ASSISTANT_CONFIG_V1").length, configs, "no empty configuration for the assistant");
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: "2" } });
  mock.timers.tick(7999);
  await settle();
  assert.deepEqual(relay.notices(), []);

  // The worker's new relay announces itself: the labels that waited are posted again for it.
  relay.fromPage({ type: "KAVITEL_RELAY_READY_V1", relay: "successor" });
  assert.deepEqual(posts("KAVITEL_LABEL_V1"), [
    { type: "KAVITEL_LABEL_V1", job: LABEL },
    { type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: "2" } },
  ]);
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: "3" } });
  mock.timers.tick(20000);
  await settle();
  assert.equal(posts("KAVITEL_LABEL_V1").length, 2, "later labels are the successor's");
  assert.deepEqual(relay.notices(), []);
  assert.equal(posts("KAVITEL_ASSISTANT_CONFIG_V1").length, configs);
});

test("orphaned with no successor in 10 s, the relay asks for the page to be reloaded and keeps its labels", async () => {
  const relay = relayPage();
  await settle();
  relay.orphan();
  relay.fromPage({ type: "KAVITEL_LABEL_V1", job: LABEL });
  await settle();
  mock.timers.tick(9999);
  assert.deepEqual(relay.notices(), []);
  mock.timers.tick(1);
  assert.deepEqual(relay.notices(), ["Кавител · Расширение обновилось. Перезагрузите страницу Ozon."]);
  // At most the last 100 labels wait; a successor that comes late still gets them.
  for (let i = 0; i < 120; i += 1) {
    mock.timers.tick(1001);
    relay.fromPage({ type: "KAVITEL_LABEL_V1", job: { ...LABEL, code: String(i) } });
  }
  relay.fromPage({ type: "KAVITEL_RELAY_READY_V1", relay: "late" });
  const handed = relay.posted.filter(({ message }) => message.type === "KAVITEL_LABEL_V1");
  assert.deepEqual(handed.map(({ message }) => message.job.code), Array.from({ length: 100 }, (_, i) => String(i + 20)));
  assert.equal(relay.notices().length, 0, "one notice, gone after 7 s");
});

test("the assistant's configuration reaches the page at start, after attaching, when asked and every 2 s", async () => {
  const config = { auto_tare: true, voice: "ozon" };
  let answer = { ok: true, enabled: true, config };
  let attached;
  const relay = relayPage((message) => (message.type === "assistant-config" ? answer
    : new Promise((resolve) => { attached = resolve; })));
  const configs = () => relay.posted.filter(({ message }) => message.type === "KAVITEL_ASSISTANT_CONFIG_V1");
  assert.deepEqual(relay.sent.map((m) => m.type), ["assistant-config", "assistant-attach"]);
  await settle();
  assert.deepEqual(configs().map(({ message, origin }) => [message.config, origin]), [[config, OZON]]);
  attached({ ok: true, attached: true, restored: false });
  await settle();
  assert.equal(configs().length, 2, "pushed once the worker attached the page scripts");

  relay.fromPage({ type: "KAVITEL_ASSISTANT_READY_V1" });
  relay.fromPage({ type: "KAVITEL_ASSISTANT_READY_V1" });
  await settle();
  assert.equal(configs().length, 3, "one push at a time");

  for (const [next, expected] of [[{ ok: true, enabled: false }, null], [{ ok: false, error: "x" }, null],
    [{ ok: true, enabled: true, config }, config]]) {
    answer = next;
    mock.timers.tick(2000);
    await settle();
    assert.deepEqual(configs().at(-1).message.config, expected);
  }
  assert.equal(configs().length, 6);
});

test("the assistant's statuses go to the worker and the worker's requests to the page", async () => {
  const relay = relayPage();
  await settle();
  relay.sent.length = 0;
  relay.fromPage({ type: "KAVITEL_ASSISTANT_STATUS_V1", status: { state: "done", moved: 3, message: "" } });
  relay.fromPage({ type: "KAVITEL_ASSISTANT_DIAGNOSTIC_V1", diagnostic: { postings_seen: 1 } });
  relay.fromPage({ type: "KAVITEL_VOICE_STATE_V1", state: "queued" });
  relay.fromPage({ type: "KAVITEL_VOICE_STATE_V1", state: "queued" }, { origin: "https://other.test" });
  relay.fromPage({ type: "KAVITEL_ANYTHING_V1" });
  relay.fromPage("KAVITEL_VOICE_STATE_V1");
  assert.deepEqual(relay.sent, [
    { type: "assistant-status", status: { state: "done", moved: 3, message: "" } },
    { type: "assistant-diagnostic", diagnostic: { postings_seen: 1 } },
    { type: "voice-status", state: "queued" },
  ]);
  relay.posted.length = 0;
  assert.equal(relay.fromWorker({ type: "assistant-report" }).keep, false);
  relay.fromWorker({ type: "assistant-report" }, { id: "another" });
  assert.deepEqual(relay.posted, [{ message: { type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" }, origin: OZON }]);
});

test("the voice test waits for the page's result with the same request, 15 s at most", async () => {
  const relay = relayPage();
  const tests = () => relay.posted.filter(({ message }) => message.type === "KAVITEL_OZON_VOICE_TEST_V1");
  const first = relay.fromWorker({ type: "assistant-voice-test" });
  assert.equal(first.keep, true);
  const { request } = tests()[0].message;
  assert.match(request, /^[0-9a-f-]{36}$/);
  assert.deepEqual(relay.fromWorker({ type: "assistant-voice-test" }).answer(), { ok: false }, "one test at a time");
  relay.fromPage({ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request: "other", ok: true });
  relay.fromPage({ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request, ok: true }, { source: null });
  assert.equal(first.answer(), undefined);
  relay.fromPage({ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request, ok: true });
  assert.deepEqual(first.answer(), { ok: true });

  const cases = [[{ ok: "true" }, false], [{ ok: false }, false], [null, false]];
  for (const [result, ok] of cases) {
    const next = relay.fromWorker({ type: "assistant-voice-test" });
    const id = tests().at(-1).message.request;
    if (result) relay.fromPage({ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request: id, ...result });
    else {
      mock.timers.tick(14999);
      assert.equal(next.answer(), undefined);
      mock.timers.tick(1);
    }
    assert.deepEqual(next.answer(), { ok }, JSON.stringify(result));
  }
});
