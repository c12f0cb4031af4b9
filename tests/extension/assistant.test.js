// The page assistant in a page with stand-ins for Web Audio, the Ozon speech service and the
// outbound store: window messages, the tare transfer through the page's store, scanner focus, the
// Ozon voice test and the item count spoken after the page's cell announcements.
"use strict";

const { test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { OZON, pageWindow, mockClock, plain, settle } = require("./page.js");
const { fakeService } = require("./voice-service.js");

mockClock();

const CONFIG = { auto_tare: false, announce_count: true, scanner_focus: false, voice_pause_ms: 500 };
const SESSION_URL = `${OZON}/orders/session/555`;
const TEST_REQUEST = "0b5c3a52-6f7e-4d7a-9a54-1b2c3d4e5f60";

// A page with the assistant; `voice` false leaves the page without a speech service.
function assistantPage({ url = SESSION_URL, html = "", voice = true, store = null } = {}) {
  const page = { posted: [], fetched: [], service: null };
  page.window = pageWindow({
    url,
    html: '<div id="__nuxt"></div>' + html,
    prepare(window) {
      window.postMessage = (message, target) => page.posted.push({ message: plain(message), target });
      window.document.hasFocus = () => true;
      window.HTMLElement.prototype.getClientRects = function () {
        return this.closest("[hidden]") ? [] : [{}];
      };
      window.AudioContext = class {
        decodeAudioData(buffer, success) {
          const decoded = { duration: 1, bytes: buffer };
          if (success) success(decoded);
          return Promise.resolve(decoded);
        }
      };
      window.AudioBufferSourceNode = class extends window.EventTarget {
        constructor(context) {
          super();
          this.context = context;
          this.buffer = null;
        }
        start() {}
      };
      window.fetch = (target) => {
        const answer = Promise.resolve({ ok: true, arrayBuffer: async () => new window.ArrayBuffer(8) });
        page.fetched.push(answer);
        return answer;
      };
      page.service = fakeService({ files: "all", audioContext: new window.AudioContext() });
      if (store) {
        window.document.getElementById("__nuxt").__vue_app__ =
          { config: { globalProperties: { $pinia: { _s: new Map([["outbound-store", store]]) } } } };
      }
    },
    scripts: ["assistant-core.js", "ozon-voice.js", (window) => {
      // Discovery among the page's modules is the voice's own concern; here the service is at hand.
      const { Bridge, NativeQueue } = window.__kavitelOzonVoice;
      Bridge.prototype.discover = async () => (voice ? new NativeQueue(page.service) : null);
    }, "assistant.js"],
  });
  return page;
}

function deliver(page, data, { origin = OZON, source = page.window } = {}) {
  page.window.dispatchEvent(new page.window.MessageEvent("message", { data, origin, source }));
}

const wait = (ms, step = 10) => settle(mock, new Promise((resolve) => setTimeout(resolve, ms)), step);
const sent = (page, type) => page.posted.filter((post) => post.message.type === type).map((post) => post.message);
const voiceStates = (page) => sent(page, "KAVITEL_VOICE_STATE_V1").map((message) => message.state);
const spoken = (page) => page.service.calls.filter((call) => call[0] === "playAudio")
  .map((call) => decodeURIComponent(call[1].replace(/^.*\/voice\/|_female.*$/g, "")));

function postingsAnswer(ready, shelves) {
  return { postings: Array.from({ length: ready }, () => ({ pvzState: "ReadyToGiveout" })),
    postingsShelves: Array.from({ length: shelves }, (_, n) => String(n + 1)) };
}

// The page speaks a cell as Ozon does: downloads the file, plays a copy of it, decoded, for 500 ms.
async function speakCell(page, label) {
  const { window, service } = page;
  const answer = await window.fetch(`${OZON}/static/voice/${encodeURIComponent(label)}_female_1.15.wav`);
  const bytes = await answer.arrayBuffer();
  const decoded = await service.audioContext.decodeAudioData(bytes.slice(0));
  const source = new window.AudioBufferSourceNode(service.audioContext);
  source.buffer = decoded;
  source.start();
  await wait(500);
  source.dispatchEvent(new window.Event("ended"));
}

test("messages go to the page's own origin and only the page's own are taken", async () => {
  const page = assistantPage({ url: `${OZON}/orders` });
  assert.deepEqual(sent(page, "KAVITEL_ASSISTANT_READY_V1").length, 1);
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG }, { origin: "https://evil.test" });
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG }, { source: null });
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, voice_pause_ms: 99 } });
  deliver(page, { type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" });
  let diagnostic = sent(page, "KAVITEL_ASSISTANT_DIAGNOSTIC_V1").at(-1).diagnostic;
  assert.equal(diagnostic.config_received, false);
  assert.equal(diagnostic.voice_state, "disabled");
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  deliver(page, { type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" });
  diagnostic = sent(page, "KAVITEL_ASSISTANT_DIAGNOSTIC_V1").at(-1).diagnostic;
  assert.equal(diagnostic.config_active, true);
  assert.equal(diagnostic.announce_count, true);
  assert.equal(diagnostic.page, "other");
  // The configuration stops counting 15 s after the last one.
  await wait(15000, 500);
  deliver(page, { type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" });
  diagnostic = sent(page, "KAVITEL_ASSISTANT_DIAGNOSTIC_V1").at(-1).diagnostic;
  assert.equal(diagnostic.config_received, true);
  assert.equal(diagnostic.config_active, false);
  assert.ok(page.posted.every((post) => post.target === OZON));
});

test("the page's fetch promise is returned untouched", async () => {
  const page = assistantPage();
  for (const url of [`${OZON}/static/voice/12_female_1.wav`, `${OZON}/api2/other`]) {
    const answer = page.window.fetch(url);
    assert.equal(answer, page.fetched.at(-1), url);
  }
});

test("a formed carriage is filled through the page's store and reported", async () => {
  const boxes = Array.from({ length: 30 }, (_, n) => ({ id: String(700000000000000000n + BigInt(n)),
    type: "articleBoxTare", enablePutInContainer: true }));
  const store = {
    lastItemInStack: { id: "123456789012345678", type: "carriage", status: "Formed", locked: false },
    leftContent: [], rightContent: boxes, getLoadingLeft: false, getLoadingRight: false, moves: [],
    async moveToAnotherSide({ articleListIds }) {
      store.moves.push(articleListIds.length);
      store.leftContent = [...store.leftContent, ...articleListIds.map((id) => ({ id }))];
    },
  };
  const page = assistantPage({ url: `${OZON}/outbound?type=carriage&id=123456789012345678`, store });
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, auto_tare: true } });
  await wait(200);
  assert.deepEqual(store.moves, [25, 5]);
  assert.deepEqual(sent(page, "KAVITEL_ASSISTANT_STATUS_V1").map((message) => message.status.state),
    ["moving", "moving", "done"]);
  const diagnostic = sent(page, "KAVITEL_ASSISTANT_DIAGNOSTIC_V1").at(-1).diagnostic;
  assert.equal(diagnostic.page, "carriage");
  assert.equal(diagnostic.tare_moved, 30);
  assert.equal(diagnostic.carriage_status, "Formed");
  await wait(3000, 100);
  assert.equal(sent(page, "KAVITEL_ASSISTANT_STATUS_V1").length, 3, "unchanged reports are not sent again");
});

test("the scanner input gets the focus once, and only when it is the one", async (t) => {
  const input = (label) => `<input placeholder="${label}">`;
  await t.test("two inputs: none", async () => {
    const page = assistantPage({ url: `${OZON}/orders`, html: input("Сканируйте заказ") + input("Штрих-код товара") });
    deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, scanner_focus: true } });
    await wait(1500);
    assert.equal(page.window.document.activeElement, page.window.document.body);
  });
  await t.test("one input after a dialog closed", async () => {
    const page = assistantPage({ url: `${OZON}/receiving-v2/main`,
      html: input("Поиск") + input("Отсканируйте БАРКОД") + input("Сканер") .replace("<input", "<input disabled") +
        '<div role="dialog" id="dialog">Подтвердите</div>' });
    const { document } = page.window;
    deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, scanner_focus: true } });
    await wait(1500);
    assert.equal(document.activeElement, document.body, "not while a dialog is open");
    document.getElementById("dialog").remove();
    await wait(100);
    const scanner = document.querySelectorAll("input")[1];
    assert.equal(document.activeElement, scanner);
    scanner.blur();
    await wait(3000, 100);
    assert.equal(document.activeElement, document.body, "once per page change");
    page.window.history.pushState({}, "", "/outbound");
    assert.equal(document.activeElement, scanner, "again after the page changed");
  });
  await t.test("not where the operator types", async () => {
    const page = assistantPage({ url: `${OZON}/orders`, html: input("Сканируйте") + "<textarea></textarea>" });
    const { document } = page.window;
    document.querySelector("textarea").focus();
    deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, scanner_focus: true } });
    await wait(1500);
    assert.equal(document.activeElement, document.querySelector("textarea"));
  });
});

test("3 items in 2 cells: one phrase after both cells and the pause, and not again", async () => {
  const page = assistantPage();
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(3, 2));
  await speakCell(page, "12");
  await wait(1000);
  assert.deepEqual(spoken(page), [], "not after the first cell");
  await speakCell(page, "14-2");
  await wait(400);
  assert.deepEqual(spoken(page), [], "not before the pause");
  await wait(200);
  assert.deepEqual(spoken(page), ["Всего три товара"]);
  await wait(1500);
  assert.deepEqual(voiceStates(page), ["queued", "speaking", "ended"]);
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(3, 2));
  await speakCell(page, "12");
  await speakCell(page, "14-2");
  await wait(3000, 100);
  assert.deepEqual(spoken(page), ["Всего три товара"]);
  deliver(page, { type: "KAVITEL_ASSISTANT_DIAGNOSTIC_REQUEST_V1" });
  const diagnostic = sent(page, "KAVITEL_ASSISTANT_DIAGNOSTIC_V1").at(-1).diagnostic;
  assert.equal(diagnostic.page, "giveout");
  assert.equal(diagnostic.count, 3);
  assert.equal(diagnostic.shelves, 2);
  assert.equal(diagnostic.postings_accepted, 2);
  assert.equal(diagnostic.audio_loaded, 4);
  assert.equal(diagnostic.audio_copied, 4);
  assert.equal(diagnostic.audio_decoded, 4);
  assert.equal(diagnostic.audio_ended, 4);
  assert.equal(diagnostic.voice_requested, 1);
});

test("a count arriving 2 s after the cell replays the cell's end", async () => {
  const page = assistantPage();
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  await speakCell(page, "7");
  await wait(2000);
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(1, 1));
  await wait(1500);
  assert.deepEqual(spoken(page), ["Один товар"]);
});

test("the visible total counts when the answer was missed", async () => {
  const page = assistantPage({ html: '<button data-testid="giveOutActionButton"></button>' +
    '<h3 class="ozi__text-view__headline-h3">Всего 22</h3>' +
    '<div data-testid="postingContentWrapper"><span class="x_shelf_1">31</span></div>' });
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  await speakCell(page, "31");
  await wait(1500);
  assert.deepEqual(spoken(page), ["22 товара"]);
});

test("switching to the next customer while the phrase waits cancels it without sound", async () => {
  const page = assistantPage();
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(3, 1));
  await speakCell(page, "12");
  await wait(100);
  page.window.history.pushState({}, "", "/orders/session/556");
  await wait(5000, 100);
  assert.deepEqual(spoken(page), []);
  assert.deepEqual(voiceStates(page), ["queued"]);
  // The old customer's answer does not speak on the new customer's page.
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(3, 1));
  await speakCell(page, "12");
  await wait(3500, 100);
  assert.deepEqual(spoken(page), []);
  // A phrase already playing is stopped.
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=556`, postingsAnswer(2, 1));
  await speakCell(page, "12");
  await wait(550);
  assert.deepEqual(spoken(page), ["Два товара"]);
  page.window.history.pushState({}, "", "/orders/session/557");
  assert.equal(page.service.calls.filter((call) => call[0] === "stop").length, 1);
});

test("switching the count off stops it; without the speech service the count is unavailable", async () => {
  const page = assistantPage({ voice: false });
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
  page.window.__kavitelAssistant.postings(`${OZON}/api2/giveout/Postings?sessionId=555`, postingsAnswer(2, 1));
  await speakCell(page, "12");
  await wait(1500);
  assert.deepEqual(voiceStates(page), ["unavailable"]);
  deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: { ...CONFIG, announce_count: false } });
  assert.deepEqual(voiceStates(page), ["unavailable", "cancelled"]);
});

test("the Ozon voice test says three items in the page's voice", async (t) => {
  await t.test("played", async () => {
    const page = assistantPage({ url: `${OZON}/orders` });
    deliver(page, { type: "KAVITEL_OZON_VOICE_TEST_V1", request: TEST_REQUEST });
    await wait(100);
    assert.deepEqual(sent(page, "KAVITEL_OZON_VOICE_TEST_RESULT_V1"), [], "ignored without a configuration");
    deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
    deliver(page, { type: "KAVITEL_OZON_VOICE_TEST_V1", request: TEST_REQUEST.toUpperCase() });
    deliver(page, { type: "KAVITEL_OZON_VOICE_TEST_V1", request: TEST_REQUEST });
    await wait(2000);
    assert.deepEqual(spoken(page), ["Три товара"]);
    assert.deepEqual(sent(page, "KAVITEL_OZON_VOICE_TEST_RESULT_V1"),
      [{ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request: TEST_REQUEST, ok: true }]);
    assert.deepEqual(voiceStates(page), ["queued", "ended"]);
  });
  await t.test("no speech service", async () => {
    const page = assistantPage({ url: `${OZON}/orders`, voice: false });
    deliver(page, { type: "KAVITEL_ASSISTANT_CONFIG_V1", config: CONFIG });
    deliver(page, { type: "KAVITEL_OZON_VOICE_TEST_V1", request: TEST_REQUEST });
    await wait(100);
    assert.deepEqual(sent(page, "KAVITEL_OZON_VOICE_TEST_RESULT_V1"),
      [{ type: "KAVITEL_OZON_VOICE_TEST_RESULT_V1", request: TEST_REQUEST, ok: false }]);
    assert.deepEqual(voiceStates(page), ["unavailable"]);
  });
});
