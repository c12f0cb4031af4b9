// The page voice with a fake Ozon speech service: the queue's order, phrase creation and its
// download retries, the reminder's deadline rules, the count's cancellation and the discovery of
// the service among the page's modules.
"use strict";

const { test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { OZON, STATIC, pageWindow, mockClock, plain, settle } = require("./page.js");
const { fakeService } = require("./voice-service.js");

mockClock();

const voicePage = (options = {}) =>
  pageWindow({ scripts: ["assistant-core.js", "ozon-voice.js"], ...options });

const names = (calls, kind) => plain(calls.filter((call) => call[0] === kind).map((call) => call[1]));
const phraseUrl = (text) => `${STATIC}/voice/${encodeURIComponent(text)}_female_1.15.wav`;

test("the marker is set once and cannot be replaced", () => {
  const window = voicePage();
  const first = window.__kavitelOzonVoice;
  assert.equal(typeof first.Bridge, "function");
  window.eval("window.__kavitelOzonVoice = 1");
  assert.equal(window.__kavitelOzonVoice, first);
});

test("the page's phrases run strictly in order and a failing one does not block the next", async () => {
  const window = voicePage();
  const service = fakeService();
  const queue = new window.__kavitelOzonVoice.NativeQueue(service);
  assert.equal(new window.__kavitelOzonVoice.NativeQueue(service), queue, "one queue per service");
  const first = service.playAudioByTextAndVoice("12");
  const failing = service.playSound("payment");
  const third = service.playAudioByTextAndVoice("Оплата");
  assert.deepEqual(service.calls, [], "calls wait for their turn");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(plain(queue.current), { method: "playAudioByTextAndVoice", text: "12" });
  assert.equal(await settle(mock, first), "said 12");
  await assert.rejects(failing, /no such sound/);
  assert.equal(await settle(mock, third), "said Оплата");
  assert.deepEqual(service.calls.map((call) => call[1]), ["12", "payment", "Оплата"]);
  assert.equal(queue.current, null);
});

test("an existing phrase plays without creation; a new one is created once and downloaded up to seven times", async (t) => {
  await t.test("existing", async () => {
    const window = voicePage();
    const service = fakeService({ files: [phraseUrl("Три товара")] });
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    assert.equal(await settle(mock, queue.count("Три товара", null, () => true)), true);
    assert.deepEqual(names(service.calls, "createFile"), []);
    assert.deepEqual(names(service.calls, "playAudio"), ["bytes of " + phraseUrl("Три товара")]);
  });
  await t.test("published on the fifth download", async () => {
    const window = voicePage();
    const service = fakeService({ publishAfter: 4 });
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    const start = Date.now();
    assert.equal(await settle(mock, queue.count("Пять товаров", null, () => true)), true);
    // The speed goes as the rounded percent, the name the file is fetched under.
    assert.deepEqual(names(service.calls, "createFile"),
      [{ code: encodeURIComponent("Пять товаров"), text: "Пять товаров", speed: "X115", voice: "FEMALE" }]);
    const downloads = names(service.calls, "getFile");
    assert.equal(downloads.length, 1 + 5);
    assert.equal(downloads[0], phraseUrl("Пять товаров"));
    downloads.slice(1).forEach((url, attempt) => {
      const refresh = new URL(url).searchParams.get("kavitel_refresh");
      assert.match(refresh, new RegExp(`^\\d+-publish-${attempt}$`));
    });
    assert.ok(Date.now() - start >= 0 + 150 + 350 + 700 + 1200);
  });
  await t.test("never published", async () => {
    const window = voicePage();
    const service = fakeService({ publishAfter: 100 });
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    await assert.rejects(settle(mock, queue.count("Шесть товаров", null, () => true)), /file not found/);
    assert.equal(names(service.calls, "createFile").length, 1);
    assert.equal(names(service.calls, "getFile").length, 1 + 7);
    assert.deepEqual(names(service.calls, "playAudio"), []);
    // The failed preparation is not cached: the next request starts over.
    await assert.rejects(settle(mock, queue.count("Шесть товаров", null, () => true)), /file not found/);
    assert.equal(names(service.calls, "createFile").length, 2);
  });
  await t.test("another failure is not retried", async () => {
    const window = voicePage();
    const service = fakeService();
    service.api.getFile = async () => { throw new Error("Forbidden"); };
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    await assert.rejects(settle(mock, queue.count("Два товара", null, () => true)), /Forbidden/);
    assert.deepEqual(names(service.calls, "createFile"), []);
  });
});

test("a preloaded phrase is prepared once", async () => {
  const window = voicePage();
  const service = fakeService({ files: [phraseUrl("Два товара")] });
  const queue = new window.__kavitelOzonVoice.NativeQueue(service);
  await settle(mock, queue.preload("Два товара"));
  assert.equal(await settle(mock, queue.count("Два товара", null, () => true)), true);
  assert.equal(names(service.calls, "getFile").length, 1);
});

test("reminders keep their deadline", async (t) => {
  const cases = [
    { name: "under 1500 ms left", left: 1400, duration: 1, error: /устарело/, prepared: false },
    { name: "8 s of audio with 9 s left", left: 9000, duration: 8, error: /не успеет/, prepared: true },
    { name: "sound suspended in Ozon", left: 20000, duration: 2, state: "suspended", error: /выключен/, prepared: true },
  ];
  for (const { name, left, duration, state, error, prepared } of cases) {
    await t.test(name, async () => {
      const window = voicePage();
      const service = fakeService({ files: [phraseUrl("Товар ждёт")], duration, state });
      const queue = new window.__kavitelOzonVoice.NativeQueue(service);
      await assert.rejects(settle(mock, queue.announcement("Товар ждёт", Date.now() + left)), error);
      assert.equal(names(service.calls, "getFile").length, prepared ? 1 : 0);
      assert.deepEqual(names(service.calls, "playAudio"), []);
    });
  }
  await t.test("20 s left: plays and is cut 1000 ms before the deadline", async () => {
    const window = voicePage();
    const service = fakeService({ files: [phraseUrl("Товар ждёт")], duration: 18 });
    service.playAudio = () => new Promise((resolve) => { service.stopped = resolve; });
    const tryToStop = service.tryToStopPrevPlay;
    service.tryToStopPrevPlay = () => { tryToStop(); service.stopped(); };
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    const deadline = Date.now() + 20000;
    assert.equal(await settle(mock, queue.announcement("Товар ждёт", deadline)), true);
    assert.deepEqual(names(service.calls, "stop"), [deadline - 1000]);
  });
  await t.test("a reminder that ends in time is not stopped", async () => {
    const window = voicePage();
    const service = fakeService({ files: [phraseUrl("Товар ждёт")], duration: 2 });
    const queue = new window.__kavitelOzonVoice.NativeQueue(service);
    assert.equal(await settle(mock, queue.announcement("Товар ждёт", Date.now() + 20000)), true);
    await settle(mock, new Promise((resolve) => setTimeout(resolve, 30000)), 1000);
    assert.deepEqual(names(service.calls, "stop"), []);
  });
});

test("a count whose announcement became invalid while preparing never plays", async () => {
  const window = voicePage();
  const service = fakeService({ files: [phraseUrl("Три товара")], prepareMs: 3000 });
  const queue = new window.__kavitelOzonVoice.NativeQueue(service);
  let valid = true;
  setTimeout(() => { valid = false; }, 1000);
  const started = Date.now();
  assert.equal(await settle(mock, queue.count("Три товара", null, () => valid)), false);
  assert.ok(Date.now() - started < 1200, "given up at the next check");
  await settle(mock, new Promise((resolve) => setTimeout(resolve, 5000)), 100);
  assert.deepEqual(names(service.calls, "playAudio"), []);
  assert.equal(queue.countActive, false);
});

test("a count waits for its turn and for quiet, and can be stopped while it plays", async () => {
  const window = voicePage();
  const service = fakeService({ files: [phraseUrl("Два товара")], duration: 5 });
  const queue = new window.__kavitelOzonVoice.NativeQueue(service);
  const page = service.playAudioByTextAndVoice("12");
  let quiet;
  const count = queue.count("Два товара", () => new Promise((resolve) => { quiet = resolve; }), () => true);
  const payment = service.playAudioByTextAndVoice("Оплата картой");
  await settle(mock, page);
  await settle(mock, new Promise((resolve) => setTimeout(resolve, 500)));
  assert.deepEqual(names(service.calls, "playAudio"), []);
  quiet();
  await settle(mock, new Promise((resolve) => setTimeout(resolve, 50)));
  assert.equal(queue.countActive, true);
  queue.cancelCount();
  assert.equal(await settle(mock, count), true);
  assert.equal(names(service.calls, "stop").length, 1);
  await settle(mock, payment);
  assert.deepEqual(service.calls.filter((call) => call[0] !== "getFile" && call[0] !== "stop")
    .map((call) => call[0] + ":" + (call[1] ?? "")),
  ["page:12", "activate:", "playAudio:bytes of " + phraseUrl("Два товара"), "page:Оплата картой"]);
  queue.cancelCount();
  assert.equal(names(service.calls, "stop").length, 1, "nothing to stop once the count ended");
});

test("module addresses: only the page's and the static origin's _nuxt modules", () => {
  const { moduleUrl } = voicePage().__kavitelOzonVoice;
  const cases = [
    ["/_nuxt/BxQ3-abc_9.js", OZON + "/_nuxt/BxQ3-abc_9.js"],
    [STATIC + "/turbo/_nuxt/entry1.js", STATIC + "/turbo/_nuxt/entry1.js"],
    ["/_nuxt/abc.js", ""],
    ["/_nuxt/" + "a".repeat(81) + ".js", ""],
    ["/_nuxt/entry1.js?v=2", ""],
    ["/_nuxt/entry1.js#x", ""],
    ["/_nuxt/entry1.js?", ""],
    ["/_nuxt/entry.1.js", ""],
    ["/assets/entry1.js", ""],
    ["https://evil.test/_nuxt/entry1.js", ""],
    ["http://[bad", ""],
  ];
  for (const [input, expected] of cases) assert.equal(moduleUrl(input, OZON), expected, input);
});

// A page whose Nuxt application holds the voice service in one of its loaded modules.
function discoveryPage() {
  const modules = {
    [OZON + "/_nuxt/plain01.js"]: "export const a = 1;",
    [OZON + "/_nuxt/voice01.js"]:
      "createUrlByCode preloadTextOrCreate playAudioByTextAndVoice saveFavoriteVoice",
    [STATIC + "/_nuxt/other01.js"]: "createUrlByCode",
  };
  const service = fakeService();
  const exports = {
    [OZON + "/_nuxt/voice01.js"]: {
      helper: () => { throw new Error("not this one"); },
      usePlayShelf: function usePlayShelf() { return { instance: service, playShelf() {} }; },
    },
  };
  const record = { fetched: [], loaded: [], contexts: 0 };
  const window = voicePage({
    html: `<div id="__nuxt"></div>
      <script src="/_nuxt/voice01.js"></script>
      <script src="/_nuxt/plain01.js"></script>
      <script src="/_nuxt/voice01.js?v=1"></script>
      <link rel="modulepreload" href="${STATIC}/_nuxt/other01.js">
      <script src="https://evil.test/_nuxt/voice02.js"></script>`,
    prepare(window) {
      const nuxt = { runWithContext: (fn) => { record.contexts += 1; return fn(); } };
      window.document.getElementById("__nuxt").__vue_app__ = { config: { globalProperties: { $nuxt: nuxt } } };
    },
  });
  const options = {
    document: window.document,
    performance: { getEntriesByType: () => [{ name: OZON + "/_nuxt/plain01.js" }] },
    origin: OZON,
    async fetch(url, init) {
      record.fetched.push([url, init.cache, init.credentials]);
      if (!(url in modules)) return { ok: false };
      return { ok: true, text: async () => modules[url] };
    },
    async load(url) {
      record.loaded.push(url);
      return exports[url] ?? {};
    },
  };
  return { window, service, record, options };
}

test("discovery finds the service in the page's own loaded modules, once", async () => {
  const { window, service, record, options } = discoveryPage();
  const { Bridge, NativeQueue } = window.__kavitelOzonVoice;
  const bridge = new Bridge(options);
  const [queue, shared] = await settle(mock, Promise.all([bridge.ready(true), bridge.ready(false)]));
  assert.ok(queue);
  assert.equal(shared, queue, "a discovery in progress is shared");
  assert.equal(queue, new NativeQueue(service));
  assert.deepEqual(record.fetched.map((entry) => entry[0]).sort(),
    [STATIC + "/_nuxt/other01.js", OZON + "/_nuxt/plain01.js", OZON + "/_nuxt/voice01.js"].sort());
  assert.ok(record.fetched.every(([, cache, credentials]) => cache === "force-cache" && credentials === "omit"));
  assert.deepEqual(record.loaded, [OZON + "/_nuxt/voice01.js"], "only a module with every marker is run");
  assert.equal(await bridge.ready(false), queue);
  // Another finder on the page shares the queue.
  assert.equal(await settle(mock, new Bridge(options).ready(true)), queue);
});

test("without the service discovery gives none, at most once a second unless forced", async () => {
  const { window, record, options } = discoveryPage();
  options.load = async () => ({});
  const bridge = new window.__kavitelOzonVoice.Bridge(options);
  assert.equal(await settle(mock, bridge.ready(false)), null);
  const fetched = record.fetched.length;
  assert.equal(await bridge.ready(false), null);
  assert.equal(record.fetched.length, fetched, "not again within a second");
  assert.equal(await settle(mock, bridge.ready(true)), null);
  // Modules without the markers are not fetched again.
  assert.deepEqual(record.fetched.slice(fetched).map((entry) => entry[0]), [OZON + "/_nuxt/voice01.js"]);
});

test("without a Nuxt application nothing is fetched", async () => {
  const { window, record, options } = discoveryPage();
  window.document.getElementById("__nuxt").remove();
  assert.equal(await settle(mock, new window.__kavitelOzonVoice.Bridge(options).ready(true)), null);
  assert.deepEqual(record.fetched, []);
});

test("a module that does not answer within 2500 ms is passed over", async () => {
  const { window, options } = discoveryPage();
  const fetch = options.fetch;
  options.fetch = (url, init) => url.endsWith("voice01.js") ? fetch(url, init)
    : new Promise((resolve, reject) => init.signal.addEventListener("abort", () => reject(new Error("aborted"))));
  const started = Date.now();
  const queue = await settle(mock, new window.__kavitelOzonVoice.Bridge(options).ready(true), 100);
  assert.ok(queue);
  assert.ok(Date.now() - started <= 2600);
});

test("discovery inspects at most 160 modules, newest first", async () => {
  const { window, record, options } = discoveryPage();
  const names = Array.from({ length: 200 }, (_, n) => ({ name: `${OZON}/_nuxt/module${n}.js` }));
  options.performance = { getEntriesByType: () => names };
  window.document.querySelectorAll("script, link").forEach((element) => element.remove());
  assert.equal(await settle(mock, new window.__kavitelOzonVoice.Bridge(options).ready(true)), null);
  assert.equal(record.fetched.length, 160);
  assert.deepEqual(record.fetched.slice(0, 2).map((entry) => entry[0]),
    [`${OZON}/_nuxt/module199.js`, `${OZON}/_nuxt/module198.js`]);
});
