// The extension's background worker with a mocked browser: which senders it serves, the order
// of print messages, the pending list, the native connection's pace and the page restore.
"use strict";

const { test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { startWorker, OZON, ID, TOKEN, POPUP } = require("./fake_browser.js");

const tab = (url = OZON + "/outbound") => ({ id: ID, url, tab: { id: 7 } });
const job = (id, value = "12-7") => ({ id, value, code: "4607001234567", source: "ozon", copies: 1 });

test("senders: the popup may send everything, an Ozon tab only its own types", async () => {
  const { send } = startWorker({ stored: { token: TOKEN } });
  const refused = { ok: false, error: "Источник не разрешён." };
  const cases = [
    [{ type: "toggle", enabled: true }, { id: ID, url: POPUP }, true],
    [{ type: "toggle", enabled: true }, { id: ID, url: POPUP + "?x" }, false],
    [{ type: "toggle", enabled: true }, { id: "other", url: POPUP }, false],
    [{ type: "voice-status", state: "queued" }, tab(), true],
    [{ type: "voice-status", state: "queued" }, tab("https://ozon.test.evil.example/"), false],
    [{ type: "voice-status", state: "queued" }, { id: ID, url: OZON + "/" }, false],
    [{ type: "voice-status", state: "queued" }, tab("not a url"), false],
    [{ type: "pair", code: "123456" }, tab(), false],
    [{ type: "status" }, tab(), false],
  ];
  for (const [message, sender, allowed] of cases) {
    const answer = await send(message, sender);
    if (allowed) assert.equal(answer.ok, true, JSON.stringify([message, sender, answer]));
    else assert.deepEqual(answer, refused, JSON.stringify([message, sender]));
  }
  assert.deepEqual(await send({ type: "nothing" }), { ok: false, error: "Неизвестное действие." });
});

test("labels reach the bridge one after another; a status check does not wait", async () => {
  const gates = [];
  const { send, record } = startWorker({
    stored: { token: TOKEN },
    bridge: (p) => p === "/v1/print"
      ? new Promise((resolve) => gates.push(() => resolve({ status: 200, body: { status: "queued" } })))
      : { status: 200, body: { auto_print: true } },
  });
  const first = send({ type: "label", job: job("a") }, tab());
  const second = send({ type: "label", job: job("b") }, tab());
  await new Promise((r) => setImmediate(r));
  assert.equal(record.fetches.filter((f) => f.url.endsWith("/v1/print")).length, 1);
  const status = await send({ type: "status" });
  assert.equal(status.connected, true);
  gates.shift()();
  assert.equal((await first).ok, true);
  await new Promise((r) => setImmediate(r));
  const prints = record.fetches.filter((f) => f.url.endsWith("/v1/print"));
  assert.deepEqual(prints.map((f) => JSON.parse(f.init.body).id), ["a", "b"]);
  assert.equal(prints[0].init.headers.Authorization, "Bearer " + TOKEN);
  assert.equal(prints[0].init.headers["X-Kavitel-Client"], ID);
  gates.shift()();
  assert.equal((await second).ok, true);
});

test("failed jobs: re-appended with a new time, at most 100 kept, a failed retry changes nothing", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const { send, storage, record } = startWorker({
    stored: { token: TOKEN },
    bridge: () => ({ status: 503, body: { error: "Принтер занят." } }),
  });
  for (let i = 0; i < 101; i++) {
    const answer = await send({ type: "label", job: job("j" + i) }, tab());
    assert.deepEqual(answer, { ok: false, error: "Принтер занят." });
  }
  assert.equal(storage.pending.length, 100);
  assert.equal(storage.pending[0].id, "j1");
  assert.equal(storage.lastError, "Принтер занят.");
  assert.equal(record.badge.at(-1), "!");
  t.mock.timers.tick(5000);
  await send({ type: "label", job: job("j5") }, tab());
  assert.equal(storage.pending.length, 100);
  assert.equal(storage.pending.at(-1).id, "j5");
  assert.equal(storage.pending.at(-1).failedAt, 1_005_000);
  const before = JSON.stringify(storage.pending);
  t.mock.timers.tick(1000);
  assert.deepEqual(await send({ type: "retry", id: "j5" }), { ok: false, error: "Принтер занят." });
  assert.equal(JSON.stringify(storage.pending), before);
  assert.deepEqual(await send({ type: "retry", id: "none" }), { ok: false, error: "Задание не найдено." });
});

test("job checks: code points are counted, other sources and paused printing", async () => {
  const { send, record, storage } = startWorker({ stored: { token: TOKEN } });
  const wide = "😀".repeat(32);
  assert.equal((await send({ type: "label", job: job("w", wide) }, tab())).ok, true);
  assert.deepEqual(await send({ type: "label", job: job("w2", wide + "x") }, tab()),
    { ok: false, error: "Некорректная этикетка." });
  assert.deepEqual(await send({ type: "label", job: job("c", "a\nb") }, tab()),
    { ok: false, error: "Некорректная этикетка." });
  assert.deepEqual(await send({ type: "label", job: { ...job("m"), source: "manual" } }, tab()),
    { ok: false, error: "Некорректный источник." });
  assert.equal(storage.pending, undefined, "refused jobs are not remembered");
  await send({ type: "toggle", enabled: false });
  const fetches = record.fetches.length;
  assert.deepEqual(await send({ type: "label", job: job("s") }, tab()), { ok: true, skipped: true });
  assert.equal(record.fetches.length, fetches);
});

test("native connection: at most one attempt per 10 s; a 401 forces one attempt and one repeat", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 50_000 });
  const missing = startWorker({ native: () => undefined });
  const first = await missing.send({ type: "status" });
  assert.equal(first.connected, false);
  assert.equal(first.lastError, "Установите приложение Кавител на компьютер.");
  t.mock.timers.tick(5000);
  const second = await missing.send({ type: "status" });
  assert.equal(missing.record.native, 1);
  assert.equal(second.connected, false);

  let statuses = 0;
  const fresh = "b".repeat(64);
  const expired = startWorker({
    stored: { token: TOKEN },
    native: () => ({ token: fresh }),
    bridge: (p, init) => {
      statuses += 1;
      return init.headers.Authorization === "Bearer " + fresh
        ? { status: 200, body: { auto_print: true, printer: "TSC" } }
        : { status: 401, body: { error: "Нужна повторная привязка." } };
    },
  });
  const answer = await expired.send({ type: "status" });
  assert.equal(expired.record.native, 1);
  assert.equal(statuses, 2);
  assert.equal(answer.error, "");
  assert.equal(answer.desktop.printer, "TSC");
  assert.equal(expired.storage.token, fresh);
});

test("pairing by code needs six digits", async () => {
  const { send, record, storage } = startWorker({
    bridge: () => ({ status: 200, body: { token: "t".repeat(10) } }),
  });
  assert.deepEqual(await send({ type: "pair", code: "12345" }), { ok: false, error: "Введите 6 цифр из приложения." });
  assert.equal(record.fetches.length, 0);
  assert.equal((await send({ type: "pair", code: "123456" })).ok, true);
  assert.equal(storage.token, "t".repeat(10));
  assert.equal(record.fetches[0].init.headers.Authorization, undefined);
});

test("restore injects only the missing page files, in order", async () => {
  const { send, record } = startWorker({ pageMarkers: ["__kavitelAssistantCore", "__kavitelObserver"] });
  assert.deepEqual(await send({ type: "assistant-attach" }, tab()), { ok: true, attached: true, restored: true });
  assert.deepEqual(record.injected, ["ozon-parser.js", "ozon-voice.js", "assistant.js"]);
  assert.deepEqual(await send({ type: "assistant-attach" }, tab()), { ok: true, attached: true, restored: false });
  assert.equal(record.injected.length, 3);
});

test("an install or reload gives every open Ozon tab the scripts of this instance, in order", async () => {
  const tabs = [
    { id: 1, url: OZON + "/outbound?type=carriage&id=1" },
    { id: 2, url: "https://example.test/" },
    { id: 3, url: OZON + "/address-storage" },
    { id: 4, url: OZON + "/orders" },
    { id: 5 },
  ];
  const { record, fire } = startWorker({ tabs, closedTabs: [3] });
  fire("installed", { reason: "update" });
  for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  const page = ["ozon-parser.js", "assistant-core.js", "ozon-voice.js", "polka-voice.js", "assistant.js", "observe.js"];
  const isolated = ["polka-core.js", "polka-parser.js", "polka-content.js", "content.js"];
  const of = (id) => record.injections.filter((entry) => entry.tab === id).map(({ frames, world, files }) => ({ frames, world, files }));
  for (const id of [1, 4]) {
    assert.deepEqual(of(id), [{ frames: [0], world: "MAIN", files: page }, { frames: [0], world: "ISOLATED", files: isolated }]);
  }
  assert.equal(record.injections.length, 4, "other sites, tabs without an address and a closed page get nothing");
});

test("the assistant's configuration is the settings record of the bridge's answer", async () => {
  const config = { announce_count: true, auto_tare: false, scanner_focus: true, voice_pause_ms: 250 };
  const { send, record } = startWorker({ stored: { token: TOKEN }, bridge: () => ({ status: 200, body: { config } }) });
  assert.deepEqual(await send({ type: "assistant-config" }, tab()), { ok: true, enabled: true, config });
  assert.deepEqual(await send({ type: "assistant-config" }, tab()), { ok: true, enabled: true, config });
  assert.equal(record.fetches.filter((f) => f.url.endsWith("/v1/assistant")).length, 1, "cached for 750 ms");
});
